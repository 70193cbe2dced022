// CWorkbenchDlg: lays the dialog out in dialog units and drives the plug-in server.
#include "CWorkbenchDlg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QFile>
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
#include "CWorkbenchQtPrompts.h"

#ifndef TOV_WORKBENCH_CAPTION
#error "TOV_WORKBENCH_CAPTION must name the program's caption"
#endif

const char* const CWorkbenchDlg::s_szPluginDirectory = "../plugins";

namespace {

// Dialog units are fractions of the dialog font: a quarter of its average character
// width across, an eighth of its height down, so the layout grows with the font.
struct DialogUnits {
    explicit DialogUnits(const QFontMetrics& metrics)
        : nBaseX((metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      26 +
                  1) /
                 2),
          nBaseY(metrics.height())
    {
    }
    int X(int nUnits) const { return (nUnits * nBaseX + 2) / 4; }
    int Y(int nUnits) const { return (nUnits * nBaseY + 4) / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

    int nBaseX;
    int nBaseY;
};

QString FromLibrary(const std::string& str)
{
    return QString::fromStdString(str);
}

// Paths go to the loader in the file system's own encoding.
std::string PathForLibrary(const QString& strPath)
{
    return QFile::encodeName(strPath).toStdString();
}

} // namespace

CWorkbenchDlg::CWorkbenchDlg(std::unique_ptr<CWorkbenchPrompts> pPrompts, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_pPrompts(pPrompts ? std::move(pPrompts) : std::make_unique<CWorkbenchQtPrompts>())
{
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
    pMenuBar->setNativeMenuBar(false);
    CreateMenu(pMenuBar);
    pLayout->setMenuBar(pMenuBar);
    auto* pClient = new QWidget(this);
    CreateControls(pClient);
    pLayout->addWidget(pClient);

    m_pInputField->setFocus();
}

CWorkbenchDlg::~CWorkbenchDlg() = default;

void CWorkbenchDlg::CreateMenu(QMenuBar* pMenuBar)
{
    QMenu* pMenu = pMenuBar->addMenu(tr("&Plugins"));
    pMenu->setObjectName(QStringLiteral("menuPlugins"));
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
    pClient->setFixedSize(du.X(271), du.Y(206));
    // List boxes put their default tab stops 32 dialog units apart.
    const qreal rTabStop = du.X(32);

    // Created in tab order; the two read-only views are disabled and never take the focus.
    m_pPluginList = new QListWidget(pClient);
    m_pPluginList->setObjectName(QStringLiteral("pluginList"));
    m_pPluginList->setGeometry(du.Rect(2, 12, 74, 189));
    m_pPluginList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pPluginList->setSortingEnabled(false);
    m_pPluginList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pPluginList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pPluginList->setItemDelegate(new CListBoxDelegate(rTabStop, m_pPluginList));
    connect(m_pPluginList, &QListWidget::itemSelectionChanged, this, &CWorkbenchDlg::OnSelchangePluginList);

    m_pInfoList = new QListWidget(pClient);
    m_pInfoList->setObjectName(QStringLiteral("infoList"));
    m_pInfoList->setGeometry(du.Rect(80, 12, 186, 89));
    m_pInfoList->setEnabled(false);
    m_pInfoList->setSortingEnabled(false);
    m_pInfoList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pInfoList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pInfoList->setItemDelegate(new CListBoxDelegate(rTabStop, m_pInfoList));

    m_pOutputField = new QPlainTextEdit(pClient);
    m_pOutputField->setObjectName(QStringLiteral("outputField"));
    m_pOutputField->setGeometry(du.Rect(80, 117, 186, 25));
    m_pOutputField->setEnabled(false);
    m_pOutputField->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pOutputField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pOutputField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_pInputField = new QLineEdit(pClient);
    m_pInputField->setObjectName(QStringLiteral("inputField"));
    m_pInputField->setGeometry(du.Rect(80, 156, 186, 25));

    auto* pOK = new QPushButton(tr("OK"), pClient);
    pOK->setObjectName(QStringLiteral("okButton"));
    pOK->setGeometry(du.Rect(81, 186, 50, 16));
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

void CWorkbenchDlg::ReadFields()
{
    m_strInput = m_pInputField->text().toStdString();
    m_strOutput = m_pOutputField->toPlainText().toStdString();
}

void CWorkbenchDlg::ShowOutput()
{
    m_pOutputField->setPlainText(FromLibrary(m_strOutput));
}

void CWorkbenchDlg::ShowPluginInfo(TOV::tvcPluginInfo& rInfo)
{
    m_pInfoList->clear();
    m_pInfoList->addItem(QStringLiteral("Name:\t\t") + FromLibrary(rInfo.GetName()));
    m_pInfoList->addItem(QStringLiteral("Vendor:\t\t") + FromLibrary(rInfo.GetVendor()));
    m_pInfoList->addItem(QStringLiteral("Description:\t") + FromLibrary(rInfo.GetDescription()));
    m_pInfoList->addItem(QStringLiteral("UUID:\t\t") + FromLibrary(rInfo.GetUUID()));
    m_pInfoList->addItem(QStringLiteral("Version Major:\t") + QString::number(rInfo.GetMajorVersion()));
    m_pInfoList->addItem(QStringLiteral("Version Minor:\t") + QString::number(rInfo.GetMinorVersion()));
    m_pInfoList->addItem(QStringLiteral("Version Build:\t") + QString::number(rInfo.GetBuildVersion()));
    m_pInfoList->addItem(QStringLiteral("Homepage:\t") + FromLibrary(rInfo.GetHomepage()));
    m_pInfoList->addItem(QStringLiteral("Email:\t\t") + FromLibrary(rInfo.GetEmail()));
    m_pInputField->setFocus();
}

void CWorkbenchDlg::RefreshPluginList()
{
    {
        // Selecting entry 0 here is the program's doing, not the user's: no notification.
        const QSignalBlocker blocker(m_pPluginList);
        m_pPluginList->clear();
        for (std::int32_t i = 0; i < m_Server.GetLoadedPlugins(); ++i) {
            m_CurrentInfo = m_Server.GetSafedPluginInfo(i);
            m_pPluginList->addItem(FromLibrary(m_CurrentInfo.GetName()));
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

void CWorkbenchDlg::LoadFromDirectory(const std::string& strDirectory)
{
    m_pInfoList->clear();
    {
        const QSignalBlocker blocker(m_pPluginList);
        m_pPluginList->clear();
    }
    m_Server.UnloadAllPlugins(nullptr);
    m_Server.LoadAllPlugins(strDirectory, std::string("*") + TOV::g_szModuleSuffix, nullptr);
    m_Server.GetAllPluginInfos();
    RefreshPluginList();
}

void CWorkbenchDlg::OnPluginsLoadAll()
{
    LoadFromDirectory(s_szPluginDirectory);
}

void CWorkbenchDlg::OnPluginsLoadPlugin()
{
    const QString strSuffix = QString::fromLatin1(TOV::g_szModuleSuffix);
    const QString strPath = m_pPrompts->ChooseFile(this, tr("Plugins (*%1)").arg(strSuffix) +
                                                             QStringLiteral(";;") + tr("all files (*)"));
    if (strPath.isEmpty())
        return;
    // -2 (nothing loaded) counts as non-zero too; it then re-reads the newest record
    // already there, which changes nothing the list shows.
    if (m_Server.LoadPlugin(PathForLibrary(strPath), nullptr) != 0)
        m_CurrentInfo = m_Server.GetPluginInfo(m_Server.GetLoadedPlugins() - 1);
    RefreshPluginList();
}

void CWorkbenchDlg::OnPluginsLoadFromPath()
{
    const QString strFolder = m_pPrompts->ChooseFolder(tr("Please select plugin path:"));
    if (strFolder.isEmpty())
        return;
    LoadFromDirectory(PathForLibrary(strFolder));
}

void CWorkbenchDlg::OnPluginsUnloadAll()
{
    m_Server.UnloadAllPlugins(nullptr);
    RefreshPluginList();
}

void CWorkbenchDlg::OnPluginsUnloadSelected()
{
    // The current entry, the one last clicked, however many entries are selected.
    const int nCurrent = m_pPluginList->currentRow();
    if (nCurrent == -1) {
        m_pPrompts->ShowError(this, tr("Please select a plugin to unload first!"));
        return;
    }
    m_Server.UnloadPlugin(nCurrent, nullptr);
    RefreshPluginList();
}

void CWorkbenchDlg::OnPluginsRefresh()
{
    if (m_Server.GetLoadedPlugins() == 0)
        return;
    // Always the default folder, and "*.so*" also takes names that go on after the suffix.
    const std::string strSuffix = TOV::g_szModuleSuffix;
    m_Server.Refresh(s_szPluginDirectory, "*" + strSuffix + "*", nullptr, nullptr);
    m_Server.GetAllPluginInfos();
    RefreshPluginList();
}

void CWorkbenchDlg::OnPluginsExit()
{
    reject();
}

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
    if (m_pPluginList->count() == 0 || selected.isEmpty())
        return;
    // List order, not the order the entries were clicked in.
    std::vector<int> vecRows;
    for (const QModelIndex& index : selected)
        vecRows.push_back(index.row());
    std::sort(vecRows.begin(), vecRows.end());

    for (const int nRow : vecRows) {
        std::vector<char> vecBuffer(m_strInput.size() + 1, '\0');
        m_RunArgs.SetArg(0, m_strInput.data());
        m_RunArgs.SetArg(1, vecBuffer.data());
        m_Server.RunPlugin(nRow, &m_RunArgs);
        // A plug-in that fills every byte leaves no terminator: read no further than the buffer.
        m_strInput.assign(vecBuffer.data(), strnlen(vecBuffer.data(), vecBuffer.size()));
        m_strOutput = m_strInput;
        ShowOutput();
        m_RunArgs.Clear();
    }
    ShowOutput();
    m_pInputField->setFocus();
}

void CWorkbenchDlg::OnSelchangePluginList()
{
    const int nCurrent = m_pPluginList->currentRow();
    if (nCurrent < 0)
        return;
    m_CurrentInfo = m_Server.GetSafedPluginInfo(nCurrent);
    ShowPluginInfo(m_CurrentInfo);
}
