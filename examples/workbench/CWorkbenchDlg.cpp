// CWorkbenchDlg: lays the dialog out in dialog units and drives the plug-in server.
#include "CWorkbenchDlg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "CListBoxDelegate.h"
#include "CStatusLine.h"
#include "CWorkbenchQtPrompts.h"
#include "tovCopyCommand.h"
#include "tovHostText.h"
#include "tovNoteText.h"

#ifndef TOV_WORKBENCH_CAPTION
#error "TOV_WORKBENCH_CAPTION must name the program's caption"
#endif

// Relative to the current folder, which CWorkbenchApp::InitInstance sets to the program's own
// before it creates the dialog.
const char* const CWorkbenchDlg::s_szPluginDirectory = "../plugins";

namespace {

// Dialog units are fractions of the dialog font: a quarter of its average character
// width across, an eighth of its height down, so the layout grows with the font.
struct DialogUnits {
    // The width of all 52 letters divided by 26 is twice the average; adding 1 before halving
    // rounds it to the nearest pixel. A sum of 390 gives 15, then 16 / 2 = 8 for an average of
    // 7.5.
    explicit DialogUnits(const QFontMetrics& metrics)
        : nBaseX((metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      26 +
                  1) /
                 2),
          nBaseY(metrics.height())
    {
    }
    // Adding half the divisor rounds to the nearest pixel instead of down. With nBaseX 7, X(271)
    // is (1897 + 2) / 4 = 474; with nBaseY 16, Y(206) is (3296 + 4) / 8 = 412.
    int X(int nUnits) const { return (nUnits * nBaseX + 2) / 4; }
    int Y(int nUnits) const { return (nUnits * nBaseY + 4) / 8; }
    // Position and size are rounded separately, so a right edge can lie a pixel off the converted
    // sum: with nBaseX 7, X(2) + X(74) is 4 + 130 = 134, while X(76) is 133.
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

    int nBaseX;
    int nBaseY;
};

using tovHostUi::FileName;
using tovHostUi::FromPluginText;
using tovHostUi::NoteLine;
using tovHostUi::NoteLines;
using tovHostUi::NoteSummary;
using tovHostUi::Reason;
using tovHostUi::ShownSystemText;

// Paths go to the loader in the file system's own encoding.
std::string PathForLibrary(const QString& strPath)
{
    return QFile::encodeName(strPath).toStdString();
}

QString Count(std::size_t n, const char* pszOne, const char* pszMany)
{
    // Only exactly 1 takes the singular, so an empty count reads "0 plug-ins".
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? pszOne : pszMany));
}

// The entry points that threw during a call that loads nothing: " tovShutdown threw ...".
QString FailureSuffix(const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    // Stays empty when no note has the verdict tvvFailed, so callers can append the result
    // unconditionally before their closing full stop.
    QStringList lst;
    for (const TOV::tvsPluginNote& note : vecNotes) {
        if (note.eVerdict == TOV::tvvFailed)
            lst << NoteSummary(note);
    }
    return lst.isEmpty() ? QString() : QStringLiteral("; failed: ") + lst.join(QStringLiteral(", "));
}

} // namespace

// A null pPrompts is replaced by the Qt prompts, so m_pPrompts can be used without a check. The
// plug-in folder is made absolute here, once, so a later change of the current folder does not
// move it: started in /opt/app/bin, it stays /opt/app/plugins.
CWorkbenchDlg::CWorkbenchDlg(std::unique_ptr<CWorkbenchPrompts> pPrompts, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_pPrompts(pPrompts ? std::move(pPrompts) : std::make_unique<CWorkbenchQtPrompts>()),
      m_strPluginDirectory(PathForLibrary(
          QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromLatin1(s_szPluginDirectory)))))
{
    // Resources linked in from a static library do not register themselves, so this has to come
    // before the first ":/workbench" path is opened.
    Q_INIT_RESOURCE(workbench);
    m_Icon.addFile(QStringLiteral(":/workbench/tovWorkbench32.png"));
    m_Icon.addFile(QStringLiteral(":/workbench/tovWorkbench64.png"));
    setWindowIcon(m_Icon);
    setWindowTitle(QStringLiteral(TOV_WORKBENCH_CAPTION));

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    // A fixed frame, as the dialog has no sizing border.
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
    auto* pMenuBar = new QMenuBar(this);
    // Keeps the menu inside the dialog on platforms that would otherwise move it to a global menu
    // bar.
    pMenuBar->setNativeMenuBar(false);
    CreateMenu(pMenuBar);
    pLayout->setMenuBar(pMenuBar);
    auto* pClient = new QWidget(this);
    CreateControls(pClient);
    pLayout->addWidget(pClient);
    // Below the reference layout, so that nothing of it moves.
    m_pStatusLine = new CStatusLine(this);
    // Needs the fixed size that CreateControls gave pClient. Tying the status line to that width
    // keeps a long message from widening the dialog, whose size follows its layout.
    m_pStatusLine->setFixedWidth(pClient->width());
    pLayout->addWidget(m_pStatusLine);
    m_pStatusLine->SetStatus(tr("No plug-in loaded. Plugins > Load all plugins loads those in %1.")
                                 .arg(ShownSystemText(m_strPluginDirectory)));

    m_pInputField->setFocus();
}

CWorkbenchDlg::~CWorkbenchDlg() = default;

void CWorkbenchDlg::CreateMenu(QMenuBar* pMenuBar)
{
    QMenu* pMenu = pMenuBar->addMenu(tr("&Plugins"));
    pMenu->setObjectName(QStringLiteral("menuPlugins"));
    // Adds one entry and connects it to a handler without arguments. The object name does not go
    // through tr, so it stays the same in every language.
    const auto add = [this, pMenu](const char* pszName, const QString& strText,
                                   void (CWorkbenchDlg::*pfn)()) {
        QAction* pAction = pMenu->addAction(strText);
        pAction->setObjectName(QString::fromLatin1(pszName));
        connect(pAction, &QAction::triggered, this, pfn);
    };
    add("actionLoadAll", tr("Load &all plugins"), &CWorkbenchDlg::OnPluginsLoadAll);
    add("actionLoadPlugin", tr("Load plu&gin"), &CWorkbenchDlg::OnPluginsLoadPlugin);
    add("actionLoadFromPath", tr("Load plugins from &path ..."), &CWorkbenchDlg::OnPluginsLoadFromPath);
    pMenu->addSeparator();
    add("actionUnloadAll", tr("&Unload all plugins"), &CWorkbenchDlg::OnPluginsUnloadAll);
    add("actionUnloadSelected", tr("Unload &selected plugin"), &CWorkbenchDlg::OnPluginsUnloadSelected);
    pMenu->addSeparator();
    add("actionRefresh", tr("&Refresh"), &CWorkbenchDlg::OnPluginsRefresh);
    pMenu->addSeparator();
    add("actionExit", tr("E&xit"), &CWorkbenchDlg::OnPluginsExit);
}

void CWorkbenchDlg::CreateControls(QWidget* pClient)
{
    const DialogUnits du(fontMetrics());
    // The layout takes the dialog's size from this fixed size, as the controls inside are placed
    // by hand and do not report one.
    pClient->setFixedSize(du.X(271), du.Y(206));
    // List boxes put their default tab stops 32 dialog units apart.
    const qreal rTabStop = du.X(32);

    // Created in tab order. The two read-only views can be read, selected, copied and
    // scrolled, but take the focus only when clicked, so the tab order stays the reference's.
    // Like list boxes, the lists show a scroll bar only when their entries need one.
    m_pPluginList = new QListWidget(pClient);
    m_pPluginList->setObjectName(QStringLiteral("pluginList"));
    m_pPluginList->setGeometry(du.Rect(2, 12, 74, 189));
    // Several entries can be selected for OnOK, which runs all of them; unloading and the
    // information list follow the current row alone.
    m_pPluginList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pPluginList->setSortingEnabled(false);
    m_pPluginList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pPluginList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A name wider than the list is cut with an ellipsis; its tooltip holds the whole name.
    m_pPluginList->setItemDelegate(new CListBoxDelegate(rTabStop, CListBoxDelegate::tvoElide, m_pPluginList));
    // Fires for the user's selections only as long as code that rebuilds the list blocks the
    // list's signals, as RefreshPluginList and LoadFromDirectory do.
    connect(m_pPluginList, &QListWidget::itemSelectionChanged, this, &CWorkbenchDlg::OnSelchangePluginList);

    m_pInfoList = new QListWidget(pClient);
    m_pInfoList->setObjectName(QStringLiteral("infoList"));
    m_pInfoList->setGeometry(du.Rect(80, 12, 186, 89));
    m_pInfoList->setFocusPolicy(Qt::ClickFocus);
    m_pInfoList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pInfoList->setSortingEnabled(false);
    m_pInfoList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pInfoList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pInfoList->setItemDelegate(new CListBoxDelegate(rTabStop, CListBoxDelegate::tvoScroll, m_pInfoList));
    tovHostUi::AddCopyCommand(m_pInfoList);

    m_pOutputField = new QPlainTextEdit(pClient);
    m_pOutputField->setObjectName(QStringLiteral("outputField"));
    m_pOutputField->setGeometry(du.Rect(80, 117, 186, 25));
    m_pOutputField->setReadOnly(true);
    m_pOutputField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pOutputField->setFocusPolicy(Qt::ClickFocus);
    m_pOutputField->setTabChangesFocus(true);
    m_pOutputField->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pOutputField->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pOutputField->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_pInputField = new QLineEdit(pClient);
    m_pInputField->setObjectName(QStringLiteral("inputField"));
    m_pInputField->setGeometry(du.Rect(80, 156, 186, 25));

    auto* pOK = new QPushButton(tr("OK"), pClient);
    pOK->setObjectName(QStringLiteral("okButton"));
    pOK->setGeometry(du.Rect(81, 186, 50, 16));
    // Makes Enter in the input field run the selected plug-ins.
    pOK->setDefault(true);
    connect(pOK, &QPushButton::clicked, this, &CWorkbenchDlg::OnOK);

    auto* pCancel = new QPushButton(tr("&Cancel"), pClient);
    pCancel->setObjectName(QStringLiteral("cancelButton"));
    pCancel->setGeometry(du.Rect(140, 186, 50, 16));
    connect(pCancel, &QPushButton::clicked, this, &CWorkbenchDlg::reject);

    const auto label = [pClient, &du](const QString& strText, int x, int y, int cx, int cy) {
        auto* pLabel = new QLabel(strText, pClient);
        QRect rect = du.Rect(x, y, cx, cy);
        // The boxes fit their texts in the reference font; a wider font must not clip them.
        rect.setWidth(std::max(rect.width(), pLabel->sizeHint().width()));
        pLabel->setGeometry(rect);
    };
    label(tr("Loaded plugins"), 3, 2, 48, 8);
    label(tr("Information about selected plugin:"), 81, 2, 111, 8);
    label(tr("Modified output:"), 81, 106, 54, 8);
    label(tr("Text input:"), 81, 145, 36, 8);
}

// Only the input's lost characters are counted in m_nLostCharacters, which OnOK reports after its
// run; the output's conversion leaves that count alone.
void CWorkbenchDlg::ReadFields()
{
    // The plug-ins' encoding, as the thread host's: what they cannot hold becomes '?'.
    m_strInput = tovHostUi::ToPluginString(m_pInputField->text(), &m_nLostCharacters);
    m_strOutput = tovHostUi::ToPluginString(m_pOutputField->toPlainText());
}

void CWorkbenchDlg::ShowOutput()
{
    m_pOutputField->setPlainText(FromPluginText(m_strOutput));
}

void CWorkbenchDlg::ShowPluginInfo(TOV::tvcPluginInfo& rInfo)
{
    m_pInfoList->clear();
    m_pInfoList->addItem(QStringLiteral("Name:\t\t") + FromPluginText(rInfo.GetName()));
    m_pInfoList->addItem(QStringLiteral("Vendor:\t\t") + FromPluginText(rInfo.GetVendor()));
    m_pInfoList->addItem(QStringLiteral("Description:\t") + FromPluginText(rInfo.GetDescription()));
    m_pInfoList->addItem(QStringLiteral("UUID:\t\t") + FromPluginText(rInfo.GetUUID()));
    m_pInfoList->addItem(QStringLiteral("Version Major:\t") + QString::number(rInfo.GetMajorVersion()));
    m_pInfoList->addItem(QStringLiteral("Version Minor:\t") + QString::number(rInfo.GetMinorVersion()));
    m_pInfoList->addItem(QStringLiteral("Version Build:\t") + QString::number(rInfo.GetBuildVersion()));
    m_pInfoList->addItem(QStringLiteral("Homepage:\t") + FromPluginText(rInfo.GetHomepage()));
    m_pInfoList->addItem(QStringLiteral("Email:\t\t") + FromPluginText(rInfo.GetEmail()));
    // Beside the nine lines: the file, the free text and the argument descriptions.
    QStringList lstMore;
    const int nRow = m_pPluginList->currentRow();
    const auto nIndex = static_cast<std::size_t>(nRow);
    if (nRow >= 0 && nIndex < m_vecEntryNotes.size() && !m_vecEntryNotes[nIndex].strFile.empty())
        lstMore << tr("File: %1").arg(tovHostUi::ShownSystemText(m_vecEntryNotes[nIndex].strFile));
    lstMore << tr("Info: %1").arg(FromPluginText(rInfo.GetInfo()));
    const std::pair<TOV::tveFunction, const char*> aFunctions[] = {
        {TOV::tvfInitialize, "tovInitialize"}, {TOV::tvfRun, "tovRun"}, {TOV::tvfShutdown, "tovShutdown"}};
    for (const auto& function : aFunctions) {
        const std::int32_t lCount = rInfo.GetArgCount(function.first);
        if (lCount == 0) {
            lstMore << tr("Arguments of %1: none").arg(QLatin1String(function.second));
            continue;
        }
        lstMore << tr("Arguments of %1:").arg(QLatin1String(function.second));
        for (std::int32_t lArg = 0; lArg < lCount; ++lArg)
            lstMore << QStringLiteral("  %1  %2  %3")
                           .arg(lArg)
                           .arg(FromPluginText(rInfo.GetArgName(function.first, lArg)),
                                FromPluginText(rInfo.GetArgDescription(function.first, lArg)));
    }
    m_pInfoList->setToolTip(tovHostUi::PlainToolTip(lstMore.join(QLatin1Char('\n'))));
    for (int i = 0; i < m_pInfoList->count(); ++i)
        m_pInfoList->item(i)->setToolTip(m_pInfoList->toolTip());
    m_pInputField->setFocus();
}

// Picks the first text available: the record's name, then the entry's file with its verdict, then
// a fixed placeholder. RefreshPluginList sets the last two in italics, as it makes the same test
// for an empty name.
QString CWorkbenchDlg::EntryText(std::int32_t lIndex, TOV::tvcPluginInfo& rInfo) const
{
    if (!rInfo.GetName().empty())
        return FromPluginText(rInfo.GetName());
    // A negative index becomes a huge unsigned one and fails the size test below, so it ends at
    // the placeholder.
    const auto nIndex = static_cast<std::size_t>(lIndex);
    if (nIndex < m_vecEntryNotes.size() && !m_vecEntryNotes[nIndex].strFile.empty()) {
        const TOV::tvsPluginNote& note = m_vecEntryNotes[nIndex];
        return QStringLiteral("%1 (%2)").arg(FileName(note.strFile),
                                             QString::fromLatin1(TOV::VerdictText(note.eVerdict)));
    }
    return tr("(no name)");
}

// Keeps m_vecEntryNotes parallel to the server's entries: slot i describes entry i. Must run after
// the load, when the server's count is already the new one, and before RefreshPluginList, which
// builds texts and tooltips from the slots. Slots without a new note keep their old one, so
// callers that replace all entries clear the vector first.
void CWorkbenchDlg::KeepEntryNotes(const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    // Growing adds empty notes, which EntryText treats as unknown. The lower bound of 0 keeps a
    // negative count from turning into a huge size.
    m_vecEntryNotes.resize(static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0)));
    for (const TOV::tvsPluginNote& note : vecNotes) {
        const auto nIndex = static_cast<std::size_t>(note.lIndex);
        // Notes with a negative index belong to no entry and are only reported, not kept. If two
        // notes name the same entry, the later one wins.
        if (note.lIndex >= 0 && nIndex < m_vecEntryNotes.size() && !note.strFile.empty())
            m_vecEntryNotes[nIndex] = note;
    }
}

void CWorkbenchDlg::RefreshPluginList()
{
    {
        // Selecting entry 0 here is the program's doing, not the user's: no notification.
        const QSignalBlocker blocker(m_pPluginList);
        m_pPluginList->clear();
        m_vecEntryNotes.resize(static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0)));
        for (std::int32_t i = 0; i < m_Server.GetLoadedPlugins(); ++i) {
            m_CurrentInfo = m_Server.GetSafedPluginInfo(i);
            // The entry shows the record's name, as the server has it: the empty one of the
            // default record for a plug-in that declined and was never asked for its record.
            // What it is, and what became of it, is the tooltip's and the messages' (kEntryLabel).
            auto* pItem = new QListWidgetItem(FromPluginText(m_CurrentInfo.GetName()));
            pItem->setData(kEntryLabel, EntryText(i, m_CurrentInfo));
            QStringList lstTip{EntryText(i, m_CurrentInfo)};
            const auto nIndex = static_cast<std::size_t>(i);
            if (nIndex < m_vecEntryNotes.size() && !m_vecEntryNotes[nIndex].strFile.empty())
                lstTip << NoteLine(m_vecEntryNotes[nIndex]);
            pItem->setToolTip(tovHostUi::PlainToolTip(lstTip.join(QLatin1Char('\n'))));
            m_pPluginList->addItem(pItem);
        }
        if (m_pPluginList->count() > 0)
            m_pPluginList->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    }
    if (m_pPluginList->count() > 0) {
        m_CurrentInfo = m_Server.GetSafedPluginInfo(0);
        ShowPluginInfo(m_CurrentInfo);
    } else {
        m_pInfoList->clear();
    }
    m_pInputField->setFocus();
}

// Replaces everything loaded by what the folder holds. The server's report is fetched after each
// of the three steps, unloading, loading and reading the records, and the notes are joined in that
// order, so that ReportScan can account for all of them.
void CWorkbenchDlg::LoadFromDirectory(const std::string& strDirectory)
{
    // Both lists are emptied before the server unloads, so neither shows an entry that is already
    // gone.
    m_pInfoList->clear();
    {
        const QSignalBlocker blocker(m_pPluginList);
        m_pPluginList->clear();
    }
    // Counted before the unloading, as the status line names how many plug-ins had to go.
    const auto nUnloaded = static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0));
    m_Server.UnloadAllPlugins(nullptr);
    std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport(); // shutdowns that threw
    // Notes of the old entries would otherwise stay in slots for which the load reports nothing,
    // and describe the wrong file.
    m_vecEntryNotes.clear();
    const std::string strPattern = std::string("*") + TOV::g_szModuleSuffix;
    m_Server.LoadAllPlugins(strDirectory, strPattern, nullptr);
    std::vector<TOV::tvsPluginNote> vecLoad = m_Server.GetLastReport();
    // Only the load's notes are tied to entries; those of the shutdowns concern entries that no
    // longer exist.
    KeepEntryNotes(vecLoad);
    m_Server.GetAllPluginInfos();
    vecNotes.insert(vecNotes.end(), vecLoad.begin(), vecLoad.end());
    const std::vector<TOV::tvsPluginNote> vecInfos = m_Server.GetLastReport(); // records that threw
    vecNotes.insert(vecNotes.end(), vecInfos.begin(), vecInfos.end());
    RefreshPluginList();
    // An empty text for the unloaded plug-ins makes ReportScan leave out its "Unloaded ..., then"
    // opening.
    ReportScan(tr("loaded"), nUnloaded == 0 ? QString() : Count(nUnloaded, "plug-in", "plug-ins"),
               strDirectory, strPattern, vecNotes);
}

QStringList CWorkbenchDlg::EntriesFromElsewhere() const
{
    const QString strHome = QDir(QFile::decodeName(QByteArray::fromStdString(m_strPluginDirectory))).canonicalPath();
    QStringList lst;
    for (int i = 0; i < m_pPluginList->count(); ++i) {
        const auto nIndex = static_cast<std::size_t>(i);
        const std::string strFile =
            nIndex < m_vecEntryNotes.size() ? m_vecEntryNotes[nIndex].strFile : std::string();
        // A file that is gone, or was never known, cannot be told to be at home either.
        const QString strFolder =
            strFile.empty() ? QString() : QFileInfo(QFile::decodeName(QByteArray::fromStdString(strFile))).canonicalPath();
        if (strHome.isEmpty() || strFolder != strHome)
            lst << m_pPluginList->item(i)->data(kEntryLabel).toString();
    }
    return lst;
}

// Words the outcome of a folder scan for LoadFromDirectory and OnPluginsRefresh, with strDone as
// "loaded" or "reloaded". The notes are sorted by verdict into declined, failed and left out;
// loaded files appear only in the details and in the server's count. Call it once the server holds
// its new entries, as that count is read here.
void CWorkbenchDlg::ReportScan(const QString& strDone, const QString& strUnloaded,
                               const std::string& strDirectory, const std::string& strPattern,
                               const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    // What was there before is gone whatever the scan found: say so first.
    const QString strBefore = strUnloaded.isEmpty() ? QString() : tr("Unloaded %1, then ").arg(strUnloaded);
    const QString strFolder = ShownSystemText(strDirectory);
    const QString strPatternText = ShownSystemText(strPattern);
    QStringList lstDetails{tr("Folder %1, pattern %2:").arg(strFolder, strPatternText)};
    lstDetails << NoteLines(vecNotes);
    QStringList lstDeclined;
    QStringList lstLeftOut;
    QStringList lstFailed;
    for (const TOV::tvsPluginNote& note : vecNotes) {
        // A refusal without an entry index whose file is the scanned folder itself concerns the
        // whole scan, so its reason replaces the summary.
        if (note.eVerdict == TOV::tvvRefused && note.lIndex < 0 && note.strFile == strDirectory) {
            // The folder itself: nothing in it was considered.
            m_pStatusLine->SetStatus(strBefore.isEmpty()
                                         ? tr("Nothing %1: %2.").arg(strDone, Reason(note))
                                         : strBefore + tr("%1 nothing: %2.").arg(strDone, Reason(note)),
                                     lstDetails);
            return;
        }
        if (note.eVerdict == TOV::tvvDeclined)
            lstDeclined << NoteSummary(note);
        else if (note.eVerdict == TOV::tvvFailed)
            lstFailed << NoteSummary(note);
        else if (note.eVerdict != TOV::tvvLoaded)
            lstLeftOut << NoteSummary(note);
    }
    const auto nLoaded = static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0));
    QString strMessage;
    // "No file matches" would be untrue if files were found but left out. With 0 loaded and one
    // left out, the other branch says "0 plug-ins loaded from ...; 1 file not loaded: ...".
    if (nLoaded == 0 && lstLeftOut.isEmpty()) {
        strMessage =
            strBefore.isEmpty()
                ? tr("No plug-in %1: no file in %2 matches %3").arg(strDone, strFolder, strPatternText)
                : strBefore + tr("%1 none: no file in %2 matches %3").arg(strDone, strFolder, strPatternText);
    } else {
        const QString strCount = Count(nLoaded, "plug-in", "plug-ins");
        // The word order depends on the opening: "3 plug-ins loaded from F" alone, but "Unloaded 2
        // plug-ins, then loaded 3 plug-ins from F" after an unload.
        strMessage = strBefore.isEmpty() ? tr("%1 %2 from %3").arg(strCount, strDone, strFolder)
                                         : strBefore + tr("%1 %2 from %3").arg(strDone, strCount, strFolder);
        if (!lstDeclined.isEmpty())
            strMessage += tr("; declined: %1").arg(lstDeclined.join(QStringLiteral(", ")));
        if (!lstLeftOut.isEmpty())
            strMessage += tr("; %1 not loaded: %2")
                              .arg(Count(static_cast<std::size_t>(lstLeftOut.size()), "file", "files"),
                                   lstLeftOut.join(QStringLiteral(", ")));
    }
    // Stands outside both branches because a shutdown can have thrown even when the scan then
    // loaded nothing.
    if (!lstFailed.isEmpty())
        strMessage += tr("; failed: %1").arg(lstFailed.join(QStringLiteral(", ")));
    m_pStatusLine->SetStatus(strMessage + QLatin1Char('.'), lstDetails);
}

void CWorkbenchDlg::OnPluginsLoadAll()
{
    LoadFromDirectory(m_strPluginDirectory);
}

// Adds one plug-in to those already loaded, whereas the two folder commands unload everything
// first.
void CWorkbenchDlg::OnPluginsLoadPlugin()
{
    const QString strSuffix = QString::fromLatin1(TOV::g_szModuleSuffix);
    // Builds Qt's filter list, whose entries are separated by ";;": with the suffix ".so" it reads
    // "Plugins (*.so);;all files (*)".
    const QString strPath = m_pPrompts->ChooseFile(this, tr("Plugins (*%1)").arg(strSuffix) +
                                                             QStringLiteral(";;") + tr("all files (*)"));
    if (strPath.isEmpty()) {
        m_pStatusLine->SetStatus(tr("Load plugin cancelled: nothing changed."));
        return;
    }
    // -2 (nothing loaded) counts as non-zero too; it then re-reads the newest record
    // already there, which changes nothing the list shows.
    const std::int32_t lResult = m_Server.LoadPlugin(PathForLibrary(strPath), nullptr);
    const std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport();
    // The earlier entries keep their notes here, as nothing was unloaded: with three entries
    // before, the vector grows to four and only slot 3 is filled.
    KeepEntryNotes(vecNotes);
    if (lResult != 0)
        m_CurrentInfo = m_Server.GetPluginInfo(m_Server.GetLoadedPlugins() - 1);
    // Leaves entry 0 selected and its record in m_CurrentInfo, not the new plug-in's.
    RefreshPluginList();
    ReportLoadPlugin(lResult, vecNotes);
}

void CWorkbenchDlg::ReportLoadPlugin(std::int32_t lResult, const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    const QStringList lstDetails = NoteLines(vecNotes);
    const TOV::tvsPluginNote note = vecNotes.empty() ? TOV::tvsPluginNote() : vecNotes.back();
    const QString strFile = FileName(note.strFile);
    const QString strReason = Reason(note);
    const QString strCount =
        Count(static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0)), "plug-in", "plug-ins");
    QString strMessage;
    switch (lResult) {
    case TOV::tvrReady: {
        const QString strName =
            m_pPluginList->count() > 0 ? m_pPluginList->item(m_pPluginList->count() - 1)->data(kEntryLabel).toString() : QString();
        strMessage = tr("Loaded %1 from %2; %3 loaded.").arg(strName, strFile, strCount);
        break;
    }
    case TOV::tvrDeclined:
        strMessage = tr("%1 declined to start (%2); it stays listed, without a record.")
                         .arg(strFile, strReason.isEmpty() ? tr("tovInitialize answered false") : strReason);
        break;
    case TOV::tvrNotPlugin:
        strMessage = tr("%1 is not a plug-in (%2); it stays listed, but has no record and cannot run.")
                         .arg(strFile, strReason);
        break;
    default:
        strMessage = tr("Refused %1: %2; %3 loaded.")
                         .arg(strFile, strReason.isEmpty() ? tr("it cannot be loaded") : strReason, strCount);
        break;
    }
    m_pStatusLine->SetStatus(strMessage, lstDetails);
}

void CWorkbenchDlg::OnPluginsLoadFromPath()
{
    const QString strFolder = m_pPrompts->ChooseFolder(tr("Please select plugin path:"));
    if (strFolder.isEmpty()) {
        m_pStatusLine->SetStatus(tr("Load plugins from path cancelled: nothing changed."));
        return;
    }
    // The chosen folder is used for this load only. m_strPluginDirectory stays as it was, so a
    // later refresh goes back to the default folder.
    LoadFromDirectory(PathForLibrary(strFolder));
}

void CWorkbenchDlg::OnPluginsUnloadAll()
{
    // Read before the unloading, after which the server can no longer tell how many there were.
    const std::int32_t lBefore = m_Server.GetLoadedPlugins();
    m_Server.UnloadAllPlugins(nullptr);
    const std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport();
    m_vecEntryNotes.clear();
    RefreshPluginList();
    if (lBefore == 0)
        m_pStatusLine->SetStatus(tr("Nothing to unload: no plug-in is loaded."));
    else
        m_pStatusLine->SetStatus(
            tr("Unloaded %1").arg(Count(static_cast<std::size_t>(lBefore), "plug-in", "plug-ins")) +
                FailureSuffix(vecNotes) + QLatin1Char('.'),
            NoteLines(vecNotes));
}

void CWorkbenchDlg::OnPluginsUnloadSelected()
{
    // The current entry, the one last clicked, however many entries are selected.
    const int nCurrent = m_pPluginList->currentRow();
    if (nCurrent == -1) {
        m_pStatusLine->SetStatus(tr("Nothing unloaded: no plug-in is selected."));
        m_pPrompts->ShowError(this, tr("Please select a plugin to unload first!"));
        return;
    }
    const QString strName = m_pPluginList->item(nCurrent)->data(kEntryLabel).toString();
    // Only the current entry goes; the others selected with it stay, and the user should know.
    const int nOthers = static_cast<int>(m_pPluginList->selectionModel()->selectedRows().size()) -
                        (m_pPluginList->item(nCurrent)->isSelected() ? 1 : 0);
    const bool bUnloaded = m_Server.UnloadPlugin(nCurrent, nullptr);
    const std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport();
    if (bUnloaded && static_cast<std::size_t>(nCurrent) < m_vecEntryNotes.size())
        m_vecEntryNotes.erase(m_vecEntryNotes.begin() + nCurrent);
    RefreshPluginList();
    const QString strCount =
        Count(static_cast<std::size_t>(std::max(m_Server.GetLoadedPlugins(), 0)), "plug-in", "plug-ins");
    const QString strOthers = nOthers <= 0 ? QString()
                                           : tr(" (the current entry; the other %1 selected stay%2 loaded)")
                                                 .arg(nOthers)
                                                 .arg(nOthers == 1 ? QStringLiteral("s") : QString());
    m_pStatusLine->SetStatus(tr("Unloaded %1%2; %3 loaded").arg(strName, strOthers, strCount) +
                                 FailureSuffix(vecNotes) + QLatin1Char('.'),
                             NoteLines(vecNotes));
}

// Reloads from the default folder, whichever folder the present entries came from. Entries from
// elsewhere are therefore named in the status line as part of what was unloaded.
void CWorkbenchDlg::OnPluginsRefresh()
{
    if (m_Server.GetLoadedPlugins() == 0) {
        m_pStatusLine->SetStatus(tr("Nothing to refresh: no plug-in is loaded."));
        return;
    }
    // Always the default folder, and "*.so*" also takes names that go on after the suffix.
    const std::string strSuffix = TOV::g_szModuleSuffix;
    const std::string strPattern = "*" + strSuffix + "*";
    const auto nUnloaded = static_cast<std::size_t>(m_Server.GetLoadedPlugins());
    // Has to come before the notes are cleared and the list is rebuilt, as it needs both in their
    // old state.
    const QStringList lstElsewhere = EntriesFromElsewhere();
    QString strUnloaded = Count(nUnloaded, "plug-in", "plug-ins");
    if (!lstElsewhere.isEmpty())
        strUnloaded += tr(" (%1 from elsewhere: %2)")
                           .arg(lstElsewhere.size())
                           .arg(lstElsewhere.join(QStringLiteral(", ")));
    m_vecEntryNotes.clear();
    m_Server.Refresh(m_strPluginDirectory, strPattern, nullptr, nullptr);
    // Fetched before GetAllPluginInfos, whose own report is read separately and appended, as in
    // LoadFromDirectory.
    std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport();
    KeepEntryNotes(vecNotes);
    m_Server.GetAllPluginInfos();
    const std::vector<TOV::tvsPluginNote> vecInfos = m_Server.GetLastReport();
    vecNotes.insert(vecNotes.end(), vecInfos.begin(), vecInfos.end());
    RefreshPluginList();
    ReportScan(tr("reloaded"), strUnloaded, m_strPluginDirectory, strPattern, vecNotes);
}

void CWorkbenchDlg::OnPluginsExit()
{
    reject();
}

// Cancel, the menu's Exit, Escape and the window's close button all end here, as QDialog routes
// the last two to reject. That makes it the one place where the plug-ins are unloaded on the way
// out.
void CWorkbenchDlg::reject()
{
    // While the window still exists, so a plug-in's shutdown runs before it disappears.
    m_Server.UnloadAllPlugins(nullptr);
    QDialog::reject();
}

void CWorkbenchDlg::OnOK()
{
    ReadFields();
    m_strOutput = m_strInput;
    m_pInputField->setText(QString()); // the input text keeps what was read
    const QModelIndexList selected = m_pPluginList->selectionModel()->selectedRows();
    if (m_pPluginList->count() == 0 || selected.isEmpty()) {
        m_pStatusLine->SetStatus(m_pPluginList->count() == 0 ? tr("Nothing run: no plug-in is loaded.")
                                                             : tr("Nothing run: no plug-in is selected."));
        return;
    }
    // List order, not the order the entries were clicked in.
    std::vector<int> vecRows;
    for (const QModelIndex& index : selected)
        vecRows.push_back(index.row());
    std::sort(vecRows.begin(), vecRows.end());

    QStringList lstResults;
    QStringList lstDetails;
    for (const int nRow : vecRows) {
        std::vector<char> vecBuffer(m_strInput.size() + 1, '\0');
        m_RunArgs.SetArg(0, m_strInput.data());
        m_RunArgs.SetArg(1, vecBuffer.data());
        const QString strInput = FromPluginText(m_strInput);
        // The result goes into the status line; the chain goes on either way.
        const bool bSucceeded = m_Server.RunPlugin(nRow, &m_RunArgs);
        const QString strReason = ShownSystemText(m_Server.GetLastReason());
        // A plug-in that fills every byte leaves no terminator: read no further than the buffer.
        m_strInput.assign(vecBuffer.data(), strnlen(vecBuffer.data(), vecBuffer.size()));
        m_strOutput = m_strInput;
        ShowOutput();
        m_RunArgs.Clear();

        const QString strName = m_pPluginList->item(nRow)->data(kEntryLabel).toString();
        QString strResult = strName + (bSucceeded ? tr(" succeeded") : tr(" failed"));
        if (!strReason.isEmpty())
            strResult += QStringLiteral(" (%1)").arg(strReason);
        lstResults << strResult;
        lstDetails << tr("%1: \"%2\" gave \"%3\"").arg(strResult, strInput, FromPluginText(m_strInput));
    }
    ShowOutput();
    m_pInputField->setFocus();
    // The plug-ins got a '?' for each character they cannot hold, which the user should know.
    const QString strLost = tovHostUi::LostCharactersText(m_nLostCharacters);
    m_pStatusLine->SetStatus(
        tr("Ran %1: %2")
                .arg(Count(vecRows.size(), "plug-in", "plug-ins"), lstResults.join(QStringLiteral(", "))) +
            (strLost.isEmpty() ? QString() : QStringLiteral("; ") + strLost) + QLatin1Char('.'),
        lstDetails);
}

// Shows the record of the current row, even when several entries are selected. ShowPluginInfo then
// moves the focus to the input field, so a selection in the list hands the keyboard over to it.
void CWorkbenchDlg::OnSelchangePluginList()
{
    const int nCurrent = m_pPluginList->currentRow();
    // Without a current row there is no record to ask for, and the information list keeps what it
    // shows.
    if (nCurrent < 0)
        return;
    m_CurrentInfo = m_Server.GetSafedPluginInfo(nCurrent);
    ShowPluginInfo(m_CurrentInfo);
}
