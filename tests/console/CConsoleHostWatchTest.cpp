// ConsoleHost watch as a developer runs it: started in a folder, builds renamed in, written in
// place and removed, each change one line, and Ctrl+C ending it with the plug-ins shut down.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tovScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string g_strPlugins = TOV_PLUGIN_DIR;
const std::string g_strSuffix = TOV_MODULE_SUFFIX;

// Gives an empty string for a file that can't be opened, so a poll that comes before the child has
// created its output counts zero lines and goes on waiting.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ConsoleHost watch running in the background, its streams going into files.
class CWatchRun {
public:
    // The output files go beside the watched folder, not in it, so that writing them is no change
    // in the folder under test. This needs a parent that exists, even where the folder itself does
    // not.
    CWatchRun(const fs::path& folder, const std::string& strFormat)
        : m_out(folder.parent_path() / "out"), m_err(folder.parent_path() / "err")
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fdOut = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fdErr = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fdOut, STDOUT_FILENO);
            dup2(fdErr, STDERR_FILENO);
            const std::string strFormatOption = "--format=" + strFormat;
            execl(TOV_CONSOLE_HOST, TOV_CONSOLE_HOST, "--dir", folder.c_str(), "watch",
                  strFormatOption.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child at once, without running the test
            // process's exit handlers or flushing its inherited buffers a second time.
            _exit(127);
        }
    }
    // Covers a test that leaves before Interrupt, for instance when a file operation throws: the
    // child is killed and reaped and does not outlive the test.
    ~CWatchRun()
    {
        if (m_pid > 0 && !m_bEnded) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits (10 s at most) until the output holds n lines; the output then.
    std::string WaitForLines(std::size_t n) const
    {
        std::string strOut;
        for (int i = 0; i < 1000; ++i) {
            strOut = ReadFile(m_out);
            // Counting newlines leaves out a line that is only half written. On a timeout the text
            // so far is returned without a failure; the caller's comparison has to notice what is
            // missing.
            if (static_cast<std::size_t>(std::count(strOut.begin(), strOut.end(), '\n')) >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return strOut;
    }
    // Ctrl+C; the exit code.
    int Interrupt()
    {
        kill(m_pid, SIGINT);
        int iStatus = 0;
        waitpid(m_pid, &iStatus, 0);
        // Once reaped, the pid may be given to another process, so the destructor must not signal
        // it again.
        m_bEnded = true;
        // A death by signal becomes 128 plus its number, as in a shell: a child that SIGINT (2)
        // kills outright gives 130, which can't pass for the clean 0.
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    std::string Err() const { return ReadFile(m_err); }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
    bool m_bEnded = false;
};

class ConsoleHostWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_root = m_Scratch.Path();
        fs::create_directories(m_root / "plugins");
        m_folder = m_root / "plugins";
    }
    void RenameIn(const std::string& strExample, const std::string& strName)
    {
        // The copy is made outside the watched folder and then renamed in, so the module appears
        // there whole. The two names differ when one example has to replace another's file.
        fs::copy_file(g_strPlugins + "/" + strExample + g_strSuffix, m_root / "part");
        fs::rename(m_root / "part", m_folder / (strName + g_strSuffix));
    }
    std::vector<std::string> Lines(const std::string& strOut)
    {
        std::vector<std::string> vecLines;
        std::istringstream in(strOut);
        for (std::string strLine; std::getline(in, strLine);)
            vecLines.push_back(strLine);
        return vecLines;
    }

    const TOV::Test::tvcScratchFolder m_Scratch{"tov-console-rebuild"};
    fs::path m_root;
    fs::path m_folder;
};

TEST_F(ConsoleHostWatchTest, PrintsEveryChangeAndShutsDownOnCtrlC)
{
    RenameIn("plGreeter", "plGreeter");
    CWatchRun run(m_folder, "table");
    // The table's heading counts as a line: 2 means the heading and the first plug-in. Waiting
    // after each step keeps two changes from running together and fixes the order of the lines.
    run.WaitForLines(2);
    RenameIn("plUpcase", "plUpcase");
    run.WaitForLines(3);
    RenameIn("plDowncase", "plUpcase"); // a rebuild that renames into place
    run.WaitForLines(4);
    std::ofstream(m_folder / ("plUpcase" + g_strSuffix)) << "half a build\n"; // a damaged one, in place
    run.WaitForLines(5);
    fs::remove(m_folder / ("plGreeter" + g_strSuffix));
    const std::vector<std::string> vecLines = Lines(run.WaitForLines(6));
    EXPECT_EQ(run.Interrupt(), 0) << run.Err();
    const std::vector<std::string> vecExpected = {
        "Event    Outcome   Index    Was  File, name and reason",
        "added    loaded        0      -  plGreeter.so  plGreeter",
        "added    loaded        1      -  plUpcase.so  plUpcase",
        "changed  loaded        1      1  plUpcase.so  plDowncase",
        "changed  kept old      1      -  plUpcase.so  plDowncase  the new build was refused: not an ELF file; "
        "the old build stays loaded",
        "removed  unloaded      -      0  plGreeter.so",
    };
    EXPECT_EQ(vecLines, vecExpected);
    // Read only after Interrupt has reaped the child, so the shutdown messages are all there.
    const std::string strErr = run.Err();
    // One is left of the two loaded, since the greeter was unloaded when its file was removed.
    EXPECT_NE(strErr.find("stopped watching; shutting down 1 plug-in\n"), std::string::npos) << strErr;
    // The greeter prints its calls; it was shut down once, when its file went.
    const std::string strBye = "Bye, bye world";
    // Equal first and last positions mean at most one match, but they are also equal when there is
    // none; the next check rules that out.
    EXPECT_EQ(strErr.find(strBye), strErr.rfind(strBye)) << strErr;
    EXPECT_NE(strErr.find(strBye), std::string::npos) << strErr;
}

TEST_F(ConsoleHostWatchTest, JsonWritesOneObjectALine)
{
    RenameIn("plFlip", "plFlip");
    CWatchRun run(m_folder, "json");
    // JSON has no heading, so the first line is already the first event.
    run.WaitForLines(1);
    fs::remove(m_folder / ("plFlip" + g_strSuffix));
    const std::vector<std::string> vecLines = Lines(run.WaitForLines(2));
    EXPECT_EQ(run.Interrupt(), 0) << run.Err();
    const std::string strFile = (m_folder / ("plFlip" + g_strSuffix)).string();
    const std::vector<std::string> vecExpected = {
        "{\"event\":\"added\",\"outcome\":\"loaded\",\"index\":0,\"removedIndex\":null,\"file\":\"" +
            strFile + "\",\"name\":\"plFlip\",\"reason\":\"\"}",
        "{\"event\":\"removed\",\"outcome\":\"unloaded\",\"index\":null,\"removedIndex\":0,\"file\":\"" +
            strFile + "\",\"name\":\"\",\"reason\":\"\"}",
    };
    EXPECT_EQ(vecLines, vecExpected);
}

TEST_F(ConsoleHostWatchTest, AFolderThatIsNotThereEndsAtOnce)
{
    CWatchRun run(m_root / "missing", "table");
    run.WaitForLines(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // An exited child keeps its status until waitpid collects it, and a signal no longer affects
    // it. So 4 is the code it ended with by itself; a watch stopped by Ctrl+C gives 0, as in the
    // tests above.
    EXPECT_EQ(run.Interrupt(), 4);
    EXPECT_NE(run.Err().find("cannot watch the folder"), std::string::npos) << run.Err();
}

} // namespace
