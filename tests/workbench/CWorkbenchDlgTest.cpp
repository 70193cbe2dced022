// GUI tests of the workbench dialog: menu commands, buttons and list selection driven with QTest,
// checked by what the user sees and by the calls the plug-ins report.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "CStatusLine.h"
#include "CWorkbenchApp.h"
#include "CWorkbenchDlg.h"
#include "CWorkbenchPrompts.h"
#include "CWorkbenchQtPrompts.h"
#include "tovNoteText.h"
#include "tovScratchFolder.h"

// Failure messages show Qt strings as text.
void PrintTo(const QString& str, std::ostream* pOut)
{
    *pOut << '"' << str.toStdString() << '"';
}

namespace {

// One entry-point call reported by a fixture module.
struct Event {
    std::string strModule;
    std::string strEvent;
    std::string strText;
    bool bDialogVisible;
};

std::vector<Event> g_vecEvents;
const QWidget* g_pDialogUnderTest = nullptr;

} // namespace

// Called by the fixture modules, which look it up by name in the test program.
extern "C" __attribute__((visibility("default"))) void
tovWorkbenchTestRecord(const char* pszModule, const char* pszEvent, const char* pszText)
{
    const bool bVisible = g_pDialogUnderTest != nullptr && g_pDialogUnderTest->isVisible();
    g_vecEvents.push_back({pszModule, pszEvent, pszText, bVisible});
}

namespace {

// Answers the choosers from scripted queues (an empty queue cancels) and records every prompt.
class FakePrompts : public CWorkbenchPrompts {
public:
    QString ChooseFile(QWidget*, const QString& strFilter) override
    {
        m_lstFilters << strFilter;
        return Take(m_queFiles);
    }
    QString ChooseFolder(const QString& strTitle) override
    {
        m_lstTitles << strTitle;
        return Take(m_queFolders);
    }
    void ShowError(QWidget*, const QString& strText) override { m_lstErrors << strText; }

    std::deque<QString> m_queFiles;
    std::deque<QString> m_queFolders;
    QStringList m_lstFilters;
    QStringList m_lstTitles;
    QStringList m_lstErrors;

private:
    static QString Take(std::deque<QString>& que)
    {
        if (que.empty())
            return QString();
        QString str = que.front();
        que.pop_front();
        return str;
    }
};

// The nine lines the information list shows for one record.
QStringList InfoLines(const QString& strName, const QString& strVendor, const QString& strDescription,
                      const QString& strUUID, int nMajor, int nMinor, int nBuild, const QString& strHomepage,
                      const QString& strEmail)
{
    return {"Name:\t\t" + strName,
            "Vendor:\t\t" + strVendor,
            "Description:\t" + strDescription,
            "UUID:\t\t" + strUUID,
            "Version Major:\t" + QString::number(nMajor),
            "Version Minor:\t" + QString::number(nMinor),
            "Version Build:\t" + QString::number(nBuild),
            "Homepage:\t" + strHomepage,
            "Email:\t\t" + strEmail};
}

QStringList FixtureLines(const QString& strName)
{
    return InfoLines(strName, "Fixture vendor", "Copies its input", "TextExampleAPI", 3, 1, 4,
                     "https://fixture.example/", "fixture@example.org");
}

QStringList EmptyRecordLines()
{
    return InfoLines("", "", "", "", -1, -1, -1, "", "");
}

// A fresh dialog with fake prompts, shown but never run modally, in a scratch tree
// <tmp>/bin (the current directory, as the programs make it) and <tmp>/plugins.
class WorkbenchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strOldDirectory = QDir::currentPath();
        ASSERT_FALSE(m_Tree.Path().empty());
        ASSERT_TRUE(QDir(TreeRoot()).mkpath("bin"));
        ASSERT_TRUE(QDir(TreeRoot()).mkpath("plugins"));
        ASSERT_TRUE(QDir::setCurrent(TreePath("bin")));
        g_vecEvents.clear();
        auto pPrompts = std::make_unique<FakePrompts>();
        m_pPrompts = pPrompts.get();
        m_pDlg = std::make_unique<CWorkbenchDlg>(std::move(pPrompts));
        g_pDialogUnderTest = m_pDlg.get();
        m_pDlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pDlg.get()));
        m_pPluginList = Child<QListWidget>("pluginList");
        m_pInfoList = Child<QListWidget>("infoList");
        m_pOutputField = Child<QPlainTextEdit>("outputField");
        m_pInputField = Child<QLineEdit>("inputField");
        m_pStatusLine = Child<CStatusLine>("statusLine");
    }

    void TearDown() override
    {
        g_pDialogUnderTest = nullptr;
        m_pDlg.reset(); // unloads what is left before the tree goes
        QDir::setCurrent(m_strOldDirectory);
    }

    template <typename T> T* Child(const char* pszName)
    {
        T* pChild = m_pDlg->findChild<T*>(QString::fromLatin1(pszName));
        EXPECT_NE(pChild, nullptr) << pszName;
        return pChild;
    }

    QString TreeRoot() const { return QString::fromStdString(m_Tree.Path().u8string()); }
    QString TreePath(const QString& strRelative) const { return TreeRoot() + "/" + strRelative; }

    // Copies a built module into a folder of the tree, under its own or another file name.
    void Provide(const QString& strFolder, const char* pszModule, QString strName = QString())
    {
        if (strName.isEmpty())
            strName = QFileInfo(QString::fromLocal8Bit(pszModule)).fileName();
        ASSERT_TRUE(QDir(TreeRoot()).mkpath(strFolder));
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(pszModule), TreePath(strFolder + "/" + strName)))
            << pszModule;
    }

    // A file that is no module at all.
    void WriteText(const QString& strRelative)
    {
        QFile text(TreePath(strRelative));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly)) << strRelative.toStdString();
        text.write("plain text\n");
    }

    QString Status() const { return m_pStatusLine->GetMessage(); }
    QString StatusDetails() const { return m_pStatusLine->GetDetails().join('\n'); }

    void Trigger(const char* pszAction)
    {
        QAction* pAction = Child<QAction>(pszAction);
        ASSERT_NE(pAction, nullptr);
        pAction->trigger();
    }

    void ClickEntry(int nRow, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QListWidgetItem* pItem = m_pPluginList->item(nRow);
        ASSERT_NE(pItem, nullptr) << "row " << nRow;
        QTest::mouseClick(m_pPluginList->viewport(), Qt::LeftButton, modifiers,
                          m_pPluginList->visualItemRect(pItem).center());
    }

    // Types strInput into the input field, one key per character, also where no key of an
    // ASCII keyboard makes it.
    void Type(const QString& strInput)
    {
        m_pInputField->setFocus();
        for (const char32_t c : strInput.toUcs4()) {
            const QString strChar = QString::fromUcs4(&c, 1);
            if (c < 0x80)
                QTest::keyClicks(m_pInputField, strChar);
            else
                QTest::sendKeyEvent(QTest::Click, m_pInputField, Qt::Key_unknown, strChar, Qt::NoModifier);
        }
    }

    void Run(const QString& strInput)
    {
        Type(strInput);
        QTest::mouseClick(Child<QPushButton>("okButton"), Qt::LeftButton);
    }

    static QStringList Texts(const QListWidget* pList)
    {
        QStringList lst;
        for (int i = 0; i < pList->count(); ++i)
            lst << pList->item(i)->text();
        return lst;
    }
    QStringList PluginNames() const { return Texts(m_pPluginList); }
    QStringList InfoList() const { return Texts(m_pInfoList); }
    std::vector<int> SelectedRows() const
    {
        std::vector<int> vecRows;
        for (int i = 0; i < m_pPluginList->count(); ++i) {
            if (m_pPluginList->item(i)->isSelected())
                vecRows.push_back(i);
        }
        return vecRows;
    }
    // The calls of one kind, as "module:text".
    static std::vector<std::string> Events(const std::string& strEvent)
    {
        std::vector<std::string> vec;
        for (const Event& event : g_vecEvents) {
            if (event.strEvent == strEvent)
                vec.push_back(event.strModule + ":" + event.strText);
        }
        return vec;
    }

    const TOV::Test::tvcScratchFolder m_Tree{"tovWorkbenchTest"};
    QString m_strOldDirectory;
    std::unique_ptr<CWorkbenchDlg> m_pDlg;
    FakePrompts* m_pPrompts = nullptr;
    QListWidget* m_pPluginList = nullptr;
    QListWidget* m_pInfoList = nullptr;
    QPlainTextEdit* m_pOutputField = nullptr;
    QLineEdit* m_pInputField = nullptr;
    CStatusLine* m_pStatusLine = nullptr;
};

// A file name that holds a newline, an escape sequence and bytes that are not UTF-8 is shown
// escaped in the lines and summaries of the hosts, as ConsoleHost prints it.
TEST(HostNoteTextTest, ShowsOddFileNamesEscaped)
{
    TOV::tvsPluginNote note;
    note.strFile = "/plugins/junk\nplForged.so: loaded\x1b[31m\xff.so";
    note.eVerdict = TOV::tvvRefused;
    note.strReason = "not an ELF file";
    EXPECT_EQ(
        tovHostUi::NoteLine(note),
        QStringLiteral("/plugins/junk\\nplForged.so: loaded\\x1b[31m\\xff.so: refused: not an ELF file"));
    EXPECT_EQ(tovHostUi::NoteSummary(note),
              QStringLiteral("junk\\nplForged.so: loaded\\x1b[31m\\xff.so (not an ELF file)"));
}

TEST_F(WorkbenchTest, StartsEmptyWithTheReferenceMenuAndControls)
{
    EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral(TEST_CAPTION));
    EXPECT_FALSE(m_pDlg->windowIcon().isNull());
    EXPECT_FALSE(m_pDlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    QMenu* pMenu = Child<QMenu>("menuPlugins");
    ASSERT_NE(pMenu, nullptr);
    EXPECT_EQ(pMenu->title(), "&Plugins");
    QStringList lstItems;
    for (QAction* pAction : pMenu->actions()) {
        lstItems << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
        EXPECT_TRUE(pAction->isEnabled());
    }
    EXPECT_EQ(lstItems,
              QStringList({"Load &all plugins", "Load plu&gin", "Load plugins from &path ...", "-",
                           "&Unload all plugins", "Unload &selected plugin", "-", "&Refresh", "-", "E&xit"}));

    EXPECT_EQ(m_pPluginList->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(m_pPluginList->isSortingEnabled());
    EXPECT_EQ(m_pPluginList->count(), 0);
    EXPECT_EQ(m_pInfoList->count(), 0);
    // The read-only views can be read and copied, but stay out of the tab order.
    for (QWidget* pView : std::initializer_list<QWidget*>{m_pInfoList, m_pOutputField}) {
        EXPECT_TRUE(pView->isEnabled()) << pView->objectName().toStdString();
        EXPECT_EQ(pView->focusPolicy(), Qt::ClickFocus) << pView->objectName().toStdString();
    }
    EXPECT_TRUE(m_pOutputField->isReadOnly());
    EXPECT_TRUE(m_pOutputField->toPlainText().isEmpty());
    EXPECT_TRUE(m_pInputField->text().isEmpty());
    EXPECT_EQ(m_pDlg->focusWidget(), m_pInputField);

    auto* pOK = Child<QPushButton>("okButton");
    auto* pCancel = Child<QPushButton>("cancelButton");
    ASSERT_TRUE(pOK && pCancel);
    EXPECT_EQ(pOK->text(), "OK");
    EXPECT_TRUE(pOK->isDefault());
    EXPECT_EQ(pCancel->text(), "&Cancel");
    QStringList lstLabels;
    for (const QLabel* pLabel : m_pDlg->findChildren<QLabel*>())
        lstLabels << pLabel->text();
    lstLabels.sort();
    lstLabels.removeOne(m_pStatusLine->text());
    EXPECT_EQ(lstLabels, QStringList({"Information about selected plugin:", "Loaded plugins",
                                      "Modified output:", "Text input:"}));
    EXPECT_TRUE(Status().contains("No plug-in loaded")) << Status().toStdString();

    // The reference places the lists side by side and the buttons under the text fields.
    EXPECT_LT(m_pPluginList->geometry().right(), m_pInfoList->geometry().left());
    EXPECT_LT(m_pInfoList->geometry().bottom(), m_pOutputField->geometry().top());
    EXPECT_LT(m_pOutputField->geometry().bottom(), m_pInputField->geometry().top());
    EXPECT_LT(m_pInputField->geometry().bottom(), pOK->geometry().top());
    EXPECT_LT(pOK->geometry().right(), pCancel->geometry().left());
    // The status line lies below everything else, across the dialog.
    const QRect statusRect(m_pStatusLine->mapTo(m_pDlg.get(), QPoint()), m_pStatusLine->size());
    const QRect cancelRect(pCancel->mapTo(m_pDlg.get(), QPoint()), pCancel->size());
    EXPECT_GT(statusRect.top(), cancelRect.bottom());
    EXPECT_LE(statusRect.bottom(), m_pDlg->rect().bottom());
    EXPECT_GE(statusRect.width(), m_pInfoList->geometry().right());
}

TEST_F(WorkbenchTest, WithNothingLoadedTheCommandsChangeNothing)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Trigger("actionLoadAll");
    ClickEntry(0);
    Run("xyz");
    ASSERT_EQ(m_pOutputField->toPlainText(), "xyz");
    Trigger("actionUnloadAll");
    EXPECT_TRUE(PluginNames().isEmpty());
    EXPECT_TRUE(InfoList().isEmpty());
    EXPECT_EQ(Status(), "Unloaded 1 plug-in.");
    g_vecEvents.clear();

    // Run empties the input field only; the output keeps what it showed.
    Run("AbC");
    EXPECT_TRUE(m_pInputField->text().isEmpty());
    EXPECT_EQ(m_pOutputField->toPlainText(), "xyz");
    EXPECT_EQ(Status(), "Nothing run: no plug-in is loaded.");
    // Refresh loads nothing although ../plugins holds a module, and stays where it is.
    const QString strCurrent = QDir::currentPath();
    Trigger("actionRefresh");
    EXPECT_TRUE(PluginNames().isEmpty());
    EXPECT_EQ(QDir::currentPath(), strCurrent);
    EXPECT_TRUE(g_vecEvents.empty());
    EXPECT_EQ(Status(), "Nothing to refresh: no plug-in is loaded.");
    Trigger("actionUnloadAll");
    EXPECT_EQ(Status(), "Nothing to unload: no plug-in is loaded.");

    EXPECT_TRUE(m_pPrompts->m_lstErrors.isEmpty());
    Trigger("actionUnloadSelected");
    EXPECT_EQ(m_pPrompts->m_lstErrors, QStringList({"Please select a plugin to unload first!"}));
    EXPECT_TRUE(PluginNames().isEmpty());
    EXPECT_EQ(Status(), "Nothing unloaded: no plug-in is selected.");
}

TEST_F(WorkbenchTest, RunWithNoEntrySelectedRunsNothing)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Trigger("actionLoadAll");
    ClickEntry(0, Qt::ControlModifier); // takes entry 0 out of the selection again
    ASSERT_TRUE(SelectedRows().empty());
    g_vecEvents.clear();
    Run("AbC");
    EXPECT_TRUE(m_pInputField->text().isEmpty());
    EXPECT_TRUE(m_pOutputField->toPlainText().isEmpty());
    EXPECT_TRUE(Events("run").empty());
    EXPECT_EQ(Status(), "Nothing run: no plug-in is selected.");
}

TEST_F(WorkbenchTest, LoadAllListsByIndexSelectsEntryZeroAndShowsItsRecord)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Provide("plugins", TEST_MODULE_wbBeta);
    Provide("plugins", TEST_MODULE_wbAlpha, "wbAlpha.so.old"); // not matched by "*.so"
    QFile text(TreePath("plugins/notAModule.so"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text\n");
    text.close();

    Trigger("actionLoadAll");
    EXPECT_EQ(PluginNames(), QStringList({"wbAlpha", "wbBeta"}));
    EXPECT_EQ(SelectedRows(), std::vector<int>({0}));
    EXPECT_EQ(m_pPluginList->currentRow(), 0);
    EXPECT_EQ(InfoList(), FixtureLines("wbAlpha"));
    EXPECT_EQ(m_pDlg->focusWidget(), m_pInputField);
    EXPECT_EQ(Events("initialize"), std::vector<std::string>({"wbAlpha:", "wbBeta:"}));

    // Show selected follows the entry clicked last, also when several are selected.
    ClickEntry(1);
    EXPECT_EQ(InfoList(), FixtureLines("wbBeta"));
    ClickEntry(0, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(), std::vector<int>({0, 1}));
    EXPECT_EQ(InfoList(), FixtureLines("wbAlpha"));

    // Loading again unloads the old set first.
    g_vecEvents.clear();
    Trigger("actionLoadAll");
    std::vector<std::string> vecCalls;
    for (const Event& event : g_vecEvents)
        vecCalls.push_back(event.strModule + " " + event.strEvent);
    EXPECT_EQ(vecCalls, std::vector<std::string>({"wbAlpha shutdown", "wbBeta shutdown", "wbAlpha initialize",
                                                  "wbBeta initialize"}));
    EXPECT_EQ(PluginNames(), QStringList({"wbAlpha", "wbBeta"}));
    EXPECT_TRUE(Status().startsWith("Unloaded 2 plug-ins, then loaded 2 plug-ins from " +
                                    QDir(TreePath("plugins")).canonicalPath() + "; 1 file not loaded"))
        << Status().toStdString();

    // A folder without a loadable module leaves both lists empty.
    ASSERT_TRUE(QFile::remove(TreePath("plugins/wbAlpha.so")));
    ASSERT_TRUE(QFile::remove(TreePath("plugins/wbBeta.so")));
    Trigger("actionLoadAll");
    EXPECT_TRUE(PluginNames().isEmpty());
    EXPECT_TRUE(InfoList().isEmpty());
}

// What a scan of a chosen folder says: how many plug-ins it added, and every file it left out
// with the reason, the whole list in the details.
struct ScanCase {
    const char* pszName;
    std::vector<std::pair<const char*, const char*>> vecFiles; // module (null: a text file), name
    bool bFolderExists;
    QStringList lstNames;
    QString strStatus; // how the message begins; "<folder>" stands for the chosen folder
};

void PrintTo(const ScanCase& scanCase, std::ostream* pOut)
{
    *pOut << scanCase.pszName;
}

class WorkbenchScanTest : public WorkbenchTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(WorkbenchScanTest, TheStatusLineSaysWhatTheScanAddedAndLeftOut)
{
    const ScanCase& scanCase = GetParam();
    Provide("plugins", TEST_MODULE_wbBeta);
    Trigger("actionLoadAll"); // something to replace
    if (scanCase.bFolderExists) {
        ASSERT_TRUE(QDir(TreeRoot()).mkpath("chosen"));
    }
    for (const auto& [pszModule, pszFile] : scanCase.vecFiles) {
        if (pszModule == nullptr)
            WriteText(QStringLiteral("chosen/") + pszFile);
        else
            Provide("chosen", pszModule, pszFile);
    }
    const QString strFolder = TreePath("chosen");
    m_pPrompts->m_queFolders.push_back(strFolder);

    Trigger("actionLoadFromPath");
    EXPECT_EQ(PluginNames(), scanCase.lstNames);
    QString strExpected = scanCase.strStatus;
    strExpected.replace("<folder>", strFolder);
    EXPECT_TRUE(Status().startsWith(strExpected))
        << Status().toStdString() << "\nexpected: " << strExpected.toStdString();
    // Every file considered is in the details, by its full path, and so in the tooltip.
    const QString strCanonical = QDir(strFolder).canonicalPath();
    for (const auto& [pszModule, pszFile] : scanCase.vecFiles) {
        EXPECT_TRUE(StatusDetails().contains(strCanonical + "/" + pszFile)) << StatusDetails().toStdString();
        EXPECT_TRUE(m_pStatusLine->toolTip().contains(pszFile));
    }
    EXPECT_TRUE(m_pPrompts->m_lstErrors.isEmpty()); // no message box
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WorkbenchScanTest,
    ::testing::Values(
        ScanCase{"Plugins",
                 {{TEST_MODULE_wbAlpha, "wbAlpha.so"}, {TEST_MODULE_wbBeta, "wbBeta.so"}},
                 true,
                 {"wbAlpha", "wbBeta"},
                 "Unloaded 1 plug-in, then loaded 2 plug-ins from <folder>."},
        ScanCase{"EmptyFolder",
                 {},
                 true,
                 {},
                 "Unloaded 1 plug-in, then loaded none: no file in <folder> matches *.so."},
        ScanCase{
            "AllRefused",
            {{nullptr, "a.so"}, {nullptr, "b.so"}},
            true,
            {},
            "Unloaded 1 plug-in, then loaded 0 plug-ins from <folder>; 2 files not loaded: a.so (not an ELF "
            "file), b.so (not an ELF file)."},
        ScanCase{
            "Mixed",
            {{nullptr, "notAModule.so"},
             {TEST_MODULE_wbOrdinary, "ordinary.so"},
             {TEST_MODULE_wbAlpha, "wbAlpha.so"},
             {TEST_MODULE_wbInitFails, "wbInitFails.so"}},
            true,
            {"wbAlpha", "wbInitFails"},
            "Unloaded 1 plug-in, then loaded 2 plug-ins from <folder>; declined: wbInitFails.so "
            "(tovInitialize answered false); 2 "
            "files not loaded: notAModule.so (not an ELF file), ordinary.so (exports no tovInitialize)."},
        ScanCase{"FolderMissing",
                 {},
                 false,
                 {},
                 "Unloaded 1 plug-in, then loaded nothing: the folder <folder> cannot be entered: "}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.pszName); });

TEST_F(WorkbenchTest, InformationValuesLineUpAtTheTabStops)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Trigger("actionLoadAll");
    ASSERT_EQ(m_pInfoList->count(), 9);
    // Where a line's value begins: the first column at which the painted line differs from
    // the same line painted without its value.
    const QImage full = m_pInfoList->grab().toImage();
    for (int i = 0; i < m_pInfoList->count(); ++i) {
        const QString strLine = m_pInfoList->item(i)->text();
        m_pInfoList->item(i)->setText(strLine.left(strLine.lastIndexOf('\t') + 1));
    }
    const QImage labels = m_pInfoList->grab().toImage();
    std::vector<int> vecStarts;
    for (int i = 0; i < m_pInfoList->count(); ++i) {
        const QRect row =
            m_pInfoList->visualItemRect(m_pInfoList->item(i)).translated(m_pInfoList->viewport()->pos());
        int nStart = -1;
        for (int x = row.left(); x <= row.right() && nStart < 0; ++x) {
            for (int y = row.top(); y <= row.bottom(); ++y) {
                if (full.pixel(x, y) != labels.pixel(x, y)) {
                    nStart = x;
                    break;
                }
            }
        }
        ASSERT_GE(nStart, 0) << "line " << i << " shows no value";
        vecStarts.push_back(nStart);
    }
    const auto [itMin, itMax] = std::minmax_element(vecStarts.begin(), vecStarts.end());
    // Glyphs differ in their side bearings by a pixel or two; tab stops apart are dozens.
    EXPECT_LE(*itMax - *itMin, 3) << "values begin between x=" << *itMin << " and x=" << *itMax;
}

struct ChainCase {
    const char* pszName;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> vecClicks;
    QString strInput;
    QString strOutput;
    std::vector<std::string> vecFixtureRuns; // what the fixtures were handed, as "module:text"
    bool bPressEnter;
};

void PrintTo(const ChainCase& chainCase, std::ostream* pOut)
{
    *pOut << chainCase.pszName;
}

// The tree's ../plugins in list order: 0 plDowncase, 1 plFlip, 2 plGreeter, 3 plUpcase,
// 4 wbAlpha (copies its input), 5 wbFillsBuffer (fills the whole buffer, no terminator).
class WorkbenchChainTest : public WorkbenchTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(WorkbenchChainTest, RunsTheSelectedPluginsInListOrder)
{
    const ChainCase& chainCase = GetParam();
    for (const char* pszModule : {TEST_MODULE_plDowncase, TEST_MODULE_plFlip, TEST_MODULE_plGreeter,
                                  TEST_MODULE_plUpcase, TEST_MODULE_wbAlpha, TEST_MODULE_wbFillsBuffer})
        Provide("plugins", pszModule);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames(),
              QStringList({"plDowncase", "plFlip", "plGreeter", "plUpcase", "wbAlpha", "wbFillsBuffer"}));
    for (const auto& [nRow, modifiers] : chainCase.vecClicks)
        ClickEntry(nRow, modifiers);
    g_vecEvents.clear();

    Type(chainCase.strInput);
    if (chainCase.bPressEnter)
        QTest::keyClick(m_pInputField, Qt::Key_Return);
    else
        QTest::mouseClick(Child<QPushButton>("okButton"), Qt::LeftButton);

    EXPECT_EQ(m_pOutputField->toPlainText(), chainCase.strOutput);
    EXPECT_TRUE(m_pInputField->text().isEmpty());
    EXPECT_EQ(Events("run"), chainCase.vecFixtureRuns);
    EXPECT_TRUE(m_pDlg->isVisible()); // running never closes the dialog
    EXPECT_EQ(m_pDlg->focusWidget(), m_pInputField);
    // The record shown is the entry clicked last.
    EXPECT_EQ(InfoList().value(0), "Name:\t\t" + PluginNames().value(chainCase.vecClicks.back().first));
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

INSTANTIATE_TEST_SUITE_P(
    Chains, WorkbenchChainTest,
    ::testing::Values(
        ChainCase{"DowncaseThenFlip", {{0, kNone}, {1, kCtrl}}, "AbC", "cba", {}, false},
        ChainCase{"FlipClickedFirst", {{1, kNone}, {0, kCtrl}}, "AbC", "cba", {}, false},
        ChainCase{"RangeByShiftClick", {{1, kNone}, {0, kShift}}, "AbC", "cba", {}, true},
        ChainCase{"OneEntry", {{1, kNone}}, "AbC", "CbA", {}, true},
        ChainCase{"UpcaseAfterDowncase", {{3, kNone}, {0, kCtrl}}, "AbC", "ABC", {}, false},
        ChainCase{
            "GreeterEmptiesTheText", {{4, kNone}, {2, kCtrl}, {0, kCtrl}}, "AbC", "", {"wbAlpha:"}, false},
        ChainCase{"EmptyInput", {{4, kNone}}, "", "", {"wbAlpha:"}, false},
        ChainCase{"PassesEachResultOn", {{1, kNone}, {4, kCtrl}}, "AbC", "CbA", {"wbAlpha:CbA"}, true},
        ChainCase{
            "UnterminatedBufferReadNoFurther", {{5, kNone}}, "AbC", "####", {"wbFillsBuffer:AbC"}, false},
        // The plug-ins get one Latin-1 byte per character, as in ThreadHost; what Latin-1
        // cannot hold becomes one '?' per character.
        ChainCase{"NonAsciiReversed", {{1, kNone}}, "Straße äö", "öä eßartS", {}, true},
        ChainCase{"NonAsciiUpcased", {{3, kNone}}, "Straße äö", "STRAßE äö", {}, false},
        ChainCase{"OneBytePerCharacter",
                  {{4, kNone}},
                  "Straße äö",
                  "Straße äö",
                  {"wbAlpha:Stra\xdf"
                   "e \xe4\xf6"},
                  false},
        ChainCase{"OutsideLatin1BecomesQuestionMarks",
                  {{1, kNone}, {4, kCtrl}},
                  "€ \U0001F600x",
                  "x? ?",
                  {"wbAlpha:x? ?"},
                  false}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.pszName); });

TEST_F(WorkbenchTest, UnloadSelectedUnloadsOnlyTheCurrentEntry)
{
    for (const char* pszModule :
         {TEST_MODULE_plDowncase, TEST_MODULE_plFlip, TEST_MODULE_wbAlpha, TEST_MODULE_wbBeta})
        Provide("plugins", pszModule);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames(), QStringList({"plDowncase", "plFlip", "wbAlpha", "wbBeta"}));
    ClickEntry(0);
    ClickEntry(3, Qt::ControlModifier);
    ClickEntry(2, Qt::ControlModifier); // the current entry
    ASSERT_EQ(SelectedRows(), std::vector<int>({0, 2, 3}));
    g_vecEvents.clear();

    Trigger("actionUnloadSelected");
    EXPECT_EQ(Events("shutdown"), std::vector<std::string>({"wbAlpha:"}));
    EXPECT_EQ(PluginNames(), QStringList({"plDowncase", "plFlip", "wbBeta"}));
    EXPECT_EQ(SelectedRows(), std::vector<int>({0}));
    EXPECT_EQ(InfoList().value(0), "Name:\t\tplDowncase");
    EXPECT_TRUE(m_pPrompts->m_lstErrors.isEmpty());
    EXPECT_EQ(Status(),
              "Unloaded wbAlpha (the current entry; the other 2 selected stay loaded); 3 plug-ins loaded.");

    // List positions still name the server's indices: entry 2 is wbBeta now.
    ClickEntry(2);
    EXPECT_EQ(InfoList(), FixtureLines("wbBeta"));
    Run("moved");
    EXPECT_EQ(Events("run"), std::vector<std::string>({"wbBeta:moved"}));
}

struct LoadPluginCase {
    const char* pszName;
    QString strAnswer; // empty: the user cancels; "<tree>" stands for the scratch tree
    QStringList lstNames;
    int nShownRow; // the entry whose record the information list shows after clicking it
    QStringList lstShownLines;
    QString strStatus; // how the status line's message begins
};

void PrintTo(const LoadPluginCase& loadCase, std::ostream* pOut)
{
    *pOut << loadCase.pszName;
}

class WorkbenchLoadPluginTest : public WorkbenchTest, public ::testing::WithParamInterface<LoadPluginCase> {};

TEST_P(WorkbenchLoadPluginTest, LoadsTheChosenFileBesideTheOthers)
{
    const LoadPluginCase& loadCase = GetParam();
    Provide("plugins", TEST_MODULE_wbBeta);
    Trigger("actionLoadAll");
    QFile text(TreePath("notAModule.so"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text\n");
    text.close();
    QString strAnswer = loadCase.strAnswer;
    m_pPrompts->m_queFiles.push_back(strAnswer.replace("<tree>", TreeRoot()));

    Trigger("actionLoadPlugin");
    EXPECT_EQ(m_pPrompts->m_lstFilters, QStringList({"Plugins (*.so);;all files (*)"}));
    EXPECT_EQ(PluginNames(), loadCase.lstNames);
    EXPECT_EQ(SelectedRows(), std::vector<int>({0}));
    EXPECT_EQ(InfoList(), FixtureLines("wbBeta"));
    EXPECT_TRUE(Status().startsWith(loadCase.strStatus))
        << Status().toStdString() << "\nexpected: " << loadCase.strStatus.toStdString();
    EXPECT_TRUE(m_pPrompts->m_lstErrors.isEmpty()); // said in the status line, not in a box
    ClickEntry(loadCase.nShownRow);
    EXPECT_EQ(InfoList(), loadCase.lstShownLines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WorkbenchLoadPluginTest,
    ::testing::Values(
        LoadPluginCase{"Plugin",
                       TEST_MODULE_wbAlpha,
                       {"wbBeta", "wbAlpha"},
                       1,
                       FixtureLines("wbAlpha"),
                       "Loaded wbAlpha from wbAlpha.so; 2 plug-ins loaded."},
        // Loaded but never asked for its record: the entry shows the server's empty record's
        // name, and its tooltip which file it is and what became of it.
        LoadPluginCase{"InitialisationFails",
                       TEST_MODULE_wbInitFails,
                       {"wbBeta", ""},
                       1,
                       EmptyRecordLines(),
                       "wbInitFails.so declined to start (tovInitialize answered false)"},
        // An ordinary library stays listed, as what it is.
        LoadPluginCase{"OrdinaryLibrary",
                       TEST_MODULE_wbOrdinary,
                       {"wbBeta", ""},
                       1,
                       EmptyRecordLines(),
                       "wbOrdinary.so is not a plug-in (exports no tovInitialize); it stays listed"},
        LoadPluginCase{"NotAModule",
                       "<tree>/notAModule.so",
                       {"wbBeta"},
                       0,
                       FixtureLines("wbBeta"),
                       "Refused notAModule.so: not an ELF file; 1 plug-in loaded."},
        LoadPluginCase{"NoSuchFile",
                       "/nonexistent/plMissing.so",
                       {"wbBeta"},
                       0,
                       FixtureLines("wbBeta"),
                       "Refused plMissing.so: "},
        LoadPluginCase{"Cancelled", "", {"wbBeta"}, 0, FixtureLines("wbBeta"), "Load plugin cancelled"}),
    [](const ::testing::TestParamInfo<LoadPluginCase>& info) { return std::string(info.param.pszName); });

TEST_F(WorkbenchTest, AnOrdinaryLibraryLoadedTwiceIsListedTwiceAsWhatItIs)
{
    for (int i = 0; i < 2; ++i) {
        m_pPrompts->m_queFiles.push_back(TEST_MODULE_wbOrdinary);
        Trigger("actionLoadPlugin");
    }
    // The record's empty name, as the server has it; the tooltip says what the entry is.
    ASSERT_EQ(PluginNames(), QStringList({"", ""}));
    for (int i = 0; i < 2; ++i) {
        const QListWidgetItem* pItem = m_pPluginList->item(i);
        EXPECT_TRUE(pItem->toolTip().contains("wbOrdinary.so (not a plug-in)")) << pItem->toolTip().toStdString();
        EXPECT_TRUE(pItem->toolTip().contains("exports no tovInitialize"));
    }
    // It has no tovRun: the chain goes on with the empty string, and the status says why.
    ClickEntry(0);
    Run("abc");
    EXPECT_EQ(m_pOutputField->toPlainText(), "");
    EXPECT_EQ(Status(), "Ran 1 plug-in: wbOrdinary.so (not a plug-in) failed.");
    Trigger("actionUnloadSelected");
    EXPECT_EQ(PluginNames(), QStringList({""}));
    EXPECT_EQ(Status(), "Unloaded wbOrdinary.so (not a plug-in); 1 plug-in loaded.");
}

TEST_F(WorkbenchTest, ARunSaysHowEachPluginFared)
{
    for (const char* pszModule : {TEST_MODULE_plUpcase, TEST_MODULE_wbAlpha, TEST_MODULE_wbRunThrows})
        Provide("plugins", pszModule);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames(), QStringList({"plUpcase", "wbAlpha", "wbRunThrows"}));
    ClickEntry(0);
    ClickEntry(2, Qt::ShiftModifier);
    Run("abc");
    // The one that threw left the buffer empty; the next one would have got "".
    EXPECT_EQ(m_pOutputField->toPlainText(), "");
    EXPECT_EQ(Events("run"), std::vector<std::string>({"wbAlpha:ABC", "wbRunThrows:ABC"}));
    EXPECT_EQ(Status(),
              "Ran 3 plug-ins: plUpcase succeeded, wbAlpha succeeded, wbRunThrows failed (tovRun threw "
              "std::runtime_error: fixture run refused).");
    EXPECT_EQ(m_pStatusLine->GetDetails(),
              QStringList(
                  {"plUpcase succeeded: \"abc\" gave \"ABC\"", "wbAlpha succeeded: \"ABC\" gave \"ABC\"",
                   "wbRunThrows failed (tovRun threw std::runtime_error: fixture run refused): \"ABC\" gave "
                   "\"\""}));

    // Characters the plug-ins cannot hold are counted, not passed over in silence.
    ClickEntry(0);
    Run(QString::fromUtf8("\u03b1\u03b2 \U0001F600\u00e9"));
    EXPECT_EQ(m_pOutputField->toPlainText(), QString::fromUtf8("?? ?\u00e9")); // classic-locale case
    EXPECT_EQ(Status(),
              QString::fromUtf8("Ran 1 plug-in: plUpcase succeeded; 3 characters could not be passed and "
                                "became \u201C?\u201D."));
    // Shown whole: a message wider than the status line goes on in a second line.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_pStatusLine->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), Status());
    EXPECT_TRUE(m_pStatusLine->text().contains(QLatin1Char('\n'))) << m_pStatusLine->text().toStdString();
    EXPECT_GE(m_pStatusLine->height(), 2 * m_pStatusLine->fontMetrics().height());
    Run("plain");
    EXPECT_EQ(Status(), "Ran 1 plug-in: plUpcase succeeded.");
}

TEST_F(WorkbenchTest, EveryExampleNameFitsAndALongerOneIsInItsTooltip)
{
    for (const char* pszModule : {TEST_MODULE_plGreeterNoMacros, TEST_MODULE_wbWithANameFarTooLongForTheList})
        Provide("plugins", pszModule);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames(), QStringList({"plGreeterNoMacros", "wbWithANameFarTooLongForTheList"}));
    const QRect viewport = m_pPluginList->viewport()->rect();
    const QListWidgetItem* pExample = m_pPluginList->item(0);
    EXPECT_LE(m_pPluginList->fontMetrics().horizontalAdvance(pExample->text()) + 4,
              m_pPluginList->visualItemRect(pExample).intersected(viewport).width());
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(m_pPluginList->item(i)->toolTip().contains(PluginNames()[i])) << i;
    // The long one is cut inside the list, which never scrolls sideways.
    EXPECT_EQ(m_pPluginList->horizontalScrollBar()->maximum(), 0);
}

// Beside the nine specified lines, the information pane's tooltip gives the file, the free text
// and the argument descriptions; a declined plug-in's entry keeps the empty name and says in
// its tooltip what it is.
TEST_F(WorkbenchTest, TheTooltipsGiveWhatTheNineLinesLeaveOut)
{
    Provide("plugins", TEST_MODULE_plArgList);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames(), QStringList({"plArgList"}));
    const QString strTip = m_pInfoList->toolTip();
    for (const char* pszPart :
         {"File: ", "plArgList.so", "Info: Simple test plugin! :-)", "Arguments of tovInitialize:",
          "  0  szFirstName  First name", "  1  szLastName  Last name", "Arguments of tovRun:",
          "  0  szTextToPrint  Some nice text to print", "Arguments of tovShutdown:"})
        EXPECT_TRUE(strTip.contains(QString::fromLatin1(pszPart))) << pszPart << "\nin:\n" << strTip.toStdString();
    EXPECT_EQ(m_pInfoList->item(0)->toolTip(), strTip);
    EXPECT_EQ(InfoList().size(), 9);

    m_pPrompts->m_queFiles.push_back(TEST_MODULE_wbInitFails);
    Trigger("actionLoadPlugin");
    ASSERT_EQ(PluginNames(), QStringList({"plArgList", ""}));
    const QString strEntryTip = m_pPluginList->item(1)->toolTip();
    EXPECT_TRUE(strEntryTip.contains("wbInitFails.so (declined)")) << strEntryTip.toStdString();
    EXPECT_TRUE(strEntryTip.contains("tovInitialize answered false")) << strEntryTip.toStdString();
}

TEST_F(WorkbenchTest, TheReadOnlyViewsCanBeSelectedCopiedAndScrolled)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Trigger("actionLoadAll");
    // A result longer than the field scrolls sideways instead of ending at its edge.
    const QString strLong = QString("0123456789").repeated(11);
    ClickEntry(0);
    Run(strLong);
    ASSERT_EQ(m_pOutputField->toPlainText(), strLong);
    EXPECT_GT(m_pOutputField->horizontalScrollBar()->maximum(), 0);
    m_pOutputField->setFocus();
    QTest::keyClick(m_pOutputField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_pOutputField, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), strLong);

    // The information list: a click takes the focus, Ctrl+A and Ctrl+C copy every line.
    QTest::mouseClick(m_pInfoList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      m_pInfoList->visualItemRect(m_pInfoList->item(0)).center());
    EXPECT_EQ(m_pDlg->focusWidget(), m_pInfoList);
    QTest::keyClick(m_pInfoList, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_pInfoList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), FixtureLines("wbAlpha").join('\n'));
    // A line longer than the list scrolls sideways, too.
    EXPECT_EQ(m_pInfoList->horizontalScrollBar()->maximum(), 0);
    m_pInfoList->item(2)->setText("Description:\t" + strLong);
    QCoreApplication::processEvents();
    EXPECT_GT(m_pInfoList->horizontalScrollBar()->maximum(), 0);

    // The status line copies its whole message and details.
    QAction* pCopyStatus = m_pStatusLine->findChild<QAction*>("actionCopyStatus");
    ASSERT_NE(pCopyStatus, nullptr);
    pCopyStatus->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), m_pStatusLine->GetFullText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(strLong));
}

TEST_F(WorkbenchTest, RefreshReloadsThePluginFolderAlsoWithNamesGoingOnAfterTheSuffix)
{
    Provide("plugins", TEST_MODULE_plDowncase);
    Provide("plugins", TEST_MODULE_wbAlpha, "x.so.old");
    m_pPrompts->m_queFiles.push_back(TEST_MODULE_wbBeta);
    Trigger("actionLoadPlugin");
    ASSERT_EQ(PluginNames(), QStringList({"wbBeta"}));
    g_vecEvents.clear();

    // Whatever the current plug-ins came from, Refresh reloads from ../plugins.
    Trigger("actionRefresh");
    EXPECT_EQ(Events("shutdown"), std::vector<std::string>({"wbBeta:"}));
    EXPECT_EQ(PluginNames(), QStringList({"plDowncase", "wbAlpha"}));
    EXPECT_EQ(SelectedRows(), std::vector<int>({0}));
    EXPECT_EQ(InfoList().value(0), "Name:\t\tplDowncase");

    // The load command, unlike Refresh, matches "*.so" only.
    Trigger("actionLoadAll");
    EXPECT_EQ(PluginNames(), QStringList({"plDowncase"}));
}

TEST_F(WorkbenchTest, ThePluginFolderStaysTheOneBesideTheProgramAfterScansElsewhere)
{
    Provide("plugins", TEST_MODULE_plGreeter);
    Provide("plugins", TEST_MODULE_plFlip);
    Provide("other/chosen", TEST_MODULE_wbAlpha);
    Provide("other/plugins", TEST_MODULE_wbBeta); // a decoy beside the chosen folder
    const QString strHome = QDir(TreePath("plugins")).canonicalPath();
    EXPECT_EQ(QString::fromStdString(m_pDlg->GetPluginDirectory()), strHome);

    Trigger("actionLoadFromPath"); // cancelled
    EXPECT_EQ(m_pPrompts->m_lstTitles, QStringList({"Please select plugin path:"}));
    EXPECT_TRUE(PluginNames().isEmpty());
    EXPECT_EQ(QDir::currentPath(), QDir(TreePath("bin")).canonicalPath());

    m_pPrompts->m_queFolders.push_back(TreePath("other/chosen"));
    Trigger("actionLoadFromPath");
    EXPECT_EQ(PluginNames(), QStringList({"wbAlpha"}));
    EXPECT_EQ(InfoList(), FixtureLines("wbAlpha"));

    // The scan made the chosen folder current; Load all still loads the examples' folder.
    Trigger("actionLoadAll");
    EXPECT_EQ(PluginNames(), QStringList({"plFlip", "plGreeter"}));
    EXPECT_EQ(Status(), "Unloaded 1 plug-in, then loaded 2 plug-ins from " + strHome + ".");

    // So does Refresh, after a folder chosen elsewhere and after any other change of directory.
    m_pPrompts->m_queFolders.push_back(TreePath("other/chosen"));
    Trigger("actionLoadFromPath");
    ASSERT_EQ(PluginNames(), QStringList({"wbAlpha"}));
    ASSERT_TRUE(QDir::setCurrent(TreePath("other/plugins")));
    g_vecEvents.clear();
    Trigger("actionRefresh");
    EXPECT_EQ(PluginNames(), QStringList({"plFlip", "plGreeter"}));
    EXPECT_EQ(Events("shutdown"), std::vector<std::string>({"wbAlpha:"}));
    EXPECT_EQ(Status(), "Unloaded 1 plug-in (1 from elsewhere: wbAlpha), then reloaded 2 plug-ins from " +
                            strHome + ".");
    Trigger("actionRefresh");
    EXPECT_EQ(Status(), "Unloaded 2 plug-ins, then reloaded 2 plug-ins from " + strHome + ".");
    ASSERT_TRUE(QDir::setCurrent(TreePath("other")));
    Trigger("actionLoadAll");
    EXPECT_EQ(PluginNames(), QStringList({"plFlip", "plGreeter"}));
}

enum class CloseBy { CloseBox, EscapeKey, CancelButton, ExitCommand };

class WorkbenchCloseTest : public WorkbenchTest, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(WorkbenchCloseTest, ShutsEveryPluginDownBeforeTheWindowGoes)
{
    Provide("plugins", TEST_MODULE_wbAlpha);
    Provide("plugins", TEST_MODULE_wbBeta);
    Trigger("actionLoadAll");
    ASSERT_EQ(PluginNames().size(), 2);
    g_vecEvents.clear();

    switch (GetParam()) {
    case CloseBy::CloseBox:
        m_pDlg->close();
        break;
    case CloseBy::EscapeKey:
        QTest::keyClick(m_pInputField, Qt::Key_Escape);
        break;
    case CloseBy::CancelButton:
        QTest::mouseClick(Child<QPushButton>("cancelButton"), Qt::LeftButton);
        break;
    case CloseBy::ExitCommand:
        Trigger("actionExit");
        break;
    }
    ASSERT_EQ(g_vecEvents.size(), 2u);
    EXPECT_EQ(Events("shutdown"), std::vector<std::string>({"wbAlpha:", "wbBeta:"}));
    for (const Event& event : g_vecEvents)
        EXPECT_TRUE(event.bDialogVisible) << event.strModule;
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->result(), QDialog::Rejected);
}

void PrintTo(CloseBy closeBy, std::ostream* pOut)
{
    const char* const apszNames[] = {"CloseBox", "EscapeKey", "CancelButton", "ExitCommand"};
    *pOut << apszNames[static_cast<int>(closeBy)];
}

std::string CloseByName(const ::testing::TestParamInfo<CloseBy>& info)
{
    const char* const apszNames[] = {"CloseBox", "EscapeKey", "CancelButton", "ExitCommand"};
    return apszNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, WorkbenchCloseTest,
                         ::testing::Values(CloseBy::CloseBox, CloseBy::EscapeKey, CloseBy::CancelButton,
                                           CloseBy::ExitCommand),
                         CloseByName);

// The real choosers, set up but shown only without a modal run.
TEST(WorkbenchChoosers, OfferThePluginFilterAndCreateNoFolders)
{
    const auto pFile = CWorkbenchQtPrompts::CreateFileChooser(nullptr, "Plugins (*.so);;all files (*)");
    EXPECT_EQ(pFile->nameFilters(), QStringList({"Plugins (*.so)", "all files (*)"}));
    EXPECT_EQ(pFile->selectedNameFilter(), "Plugins (*.so)");
    EXPECT_EQ(pFile->fileMode(), QFileDialog::AnyFile); // a typed name need not exist
    EXPECT_EQ(pFile->acceptMode(), QFileDialog::AcceptOpen);

    const auto pFolder = CWorkbenchQtPrompts::CreateFolderChooser("Please select plugin path:");
    EXPECT_EQ(pFolder->windowTitle(), "Please select plugin path:");
    EXPECT_EQ(pFolder->parentWidget(), nullptr);
    EXPECT_EQ(pFolder->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(pFolder->testOption(QFileDialog::ShowDirsOnly));
    auto* pNewFolder = pFolder->findChild<QToolButton*>("newFolderButton");
    ASSERT_NE(pNewFolder, nullptr);
    pFolder->show();
    EXPECT_FALSE(pNewFolder->isVisible());
    EXPECT_FALSE(pNewFolder->isEnabled());
    pFolder->hide();
}

// The output of a tool run on the program, or a failure when it cannot run.
QString ToolOutput(const QString& strTool, const QStringList& lstArgs)
{
    QProcess process;
    process.start(strTool, lstArgs);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("<%1 failed>").arg(strTool);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

TEST(WorkbenchProgram, BindsTheLibraryAsItsBuildSays)
{
    const QString strProgram = QStringLiteral(TEST_PROGRAM);
    const QString strDynamic = ToolOutput("readelf", {"-d", strProgram});
    ASSERT_TRUE(strDynamic.contains("NEEDED")) << strDynamic.toStdString();
    EXPECT_EQ(strDynamic.contains("[libtov.so"), TEST_PROGRAM_BINDS_LIBTOV != 0) << strDynamic.toStdString();
    // Every library it needs is found from the build tree.
    const QString strLibraries = ToolOutput("ldd", {strProgram});
    EXPECT_FALSE(strLibraries.contains("not found")) << strLibraries.toStdString();
    EXPECT_EQ(strLibraries.contains("libtov.so"), TEST_PROGRAM_BINDS_LIBTOV != 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Also when the build lists the tests: no display is needed, ever.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CWorkbenchApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
