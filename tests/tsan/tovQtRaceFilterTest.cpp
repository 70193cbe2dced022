// The race detector's Qt filter keeps every report about our own code and drops only Qt's own:
// each case runs in a child process, which the detector fails with its exit code 66.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "CWorkbenchApp.h"
#include "CWorkbenchDlg.h"
#include "CWorkbenchPrompts.h"

namespace {

constexpr int kDetectorExitCode = 66;

// Answers the file chooser with one module, and nothing else.
class OneFilePrompts : public CWorkbenchPrompts {
public:
    explicit OneFilePrompts(QString strFile) : m_strFile(std::move(strFile)) {}
    QString ChooseFile(QWidget*, const QString&) override { return m_strFile; }
    QString ChooseFolder(const QString&) override { return QString(); }
    void ShowError(QWidget*, const QString&) override {}

private:
    QString m_strFile;
};

// Loads the racing plug-in into the workbench and runs it on a text, the way a user does.
void RunTheRacingPluginInTheWorkbench()
{
    CWorkbenchDlg dlg(std::make_unique<OneFilePrompts>(QStringLiteral(FXRACESTHEHOST_PATH)));
    dlg.show();
    dlg.findChild<QAction*>(QStringLiteral("actionLoadPlugin"))->trigger();
    auto* pList = dlg.findChild<QListWidget*>(QStringLiteral("pluginList"));
    if (pList->count() != 1)
        std::exit(2);
    pList->item(0)->setSelected(true);
    dlg.findChild<QLineEdit*>(QStringLiteral("inputField"))->setText(QStringLiteral("AbC"));
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
}

// Converts large pictures, which Qt spreads over the threads of its own pool.
void LetQtConvertPicturesOnItsThreads()
{
    for (int i = 0; i < 8; ++i) {
        QImage image(1024, 1024, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage scaled = converted.scaled(700, 700, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull())
            std::exit(2);
    }
}

class QtRaceFilterTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { unsetenv("TOV_QT_RACE_FILTER"); }
};

TEST_F(QtRaceFilterTest, ARaceBetweenThePluginAndTheDialogIsReported)
{
    EXPECT_EXIT(
        {
            RunTheRacingPluginInTheWorkbench();
            std::exit(0);
        },
        ::testing::ExitedWithCode(kDetectorExitCode),
        "ThreadSanitizer: data race(.|\n)*CWorkbenchDlg::OnOK(.|\n)*fxRacesTheHost");
}

TEST_F(QtRaceFilterTest, QtsOwnReportsAreDroppedAndOnlyThose)
{
    // Without the filter the same work shows reports inside Qt, so the case below is not empty.
    setenv("TOV_QT_RACE_FILTER", "off", 1);
    EXPECT_EXIT(
        {
            LetQtConvertPicturesOnItsThreads();
            std::exit(0);
        },
        ::testing::ExitedWithCode(kDetectorExitCode), "ThreadSanitizer: data race(.|\n)*libQt6");
    unsetenv("TOV_QT_RACE_FILTER");
    EXPECT_EXIT(
        {
            LetQtConvertPicturesOnItsThreads();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CWorkbenchApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
