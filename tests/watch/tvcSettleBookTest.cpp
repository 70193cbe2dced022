// The watcher's settle book by the order of the notifications alone, no timing: with a settle
// time longer than any test, a name is due at once only when a rename brought it in complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tovScratchFolder.h"
#include "watch/tvcSettleBook.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

using Platform::FolderEvent;
constexpr Platform::eFolderEventKind kAppeared = Platform::kNameAppeared;
constexpr Platform::eFolderEventKind kWriting = Platform::kNameWriting;
constexpr Platform::eFolderEventKind kWritten = Platform::kNameWritten;
constexpr Platform::eFolderEventKind kRenamedIn = Platform::kNameRenamedIn;
using Batch = std::vector<Platform::eFolderEventKind>;

struct tvsOrderCase {
    const char* pszLabel;
    std::vector<Batch> vecBatches; // the last batch's answer is checked
    bool bDueAtOnce;
};

const tvsOrderCase g_aCases[] = {
    {"renamed in", {{kRenamedIn}}, true},
    {"written in place and closed", {{kAppeared, kWriting, kWritten}}, false},
    {"renamed in, then written in place", {{kRenamedIn, kWriting}}, false},
    {"renamed in, then its mode changed", {{kRenamedIn, kAppeared}}, false},
    {"renamed in, then its mode changed, told apart", {{kRenamedIn}, {kAppeared}}, false},
    {"written in place, then replaced by a rename at once", {{kWriting, kWritten, kRenamedIn}}, false},
    {"a second rename right after the first: a burst settles", {{kRenamedIn}, {kRenamedIn}}, false},
    {"renamed in twice in one batch", {{kRenamedIn, kRenamedIn}}, false},
};

class tvcSettleBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_strFolder = m_Scratch.Path().string();
        WriteFile("a.so", "not empty");
    }
    void WriteFile(const std::string& strName, const std::string& strBytes)
    {
        std::ofstream(fs::path(m_strFolder) / strName, std::ios::binary) << strBytes;
    }

    const TOV::Test::tvcScratchFolder m_Scratch{"tov-settle-test"};
    std::string m_strFolder;
};

} // namespace

TEST_F(tvcSettleBookTest, OnlyARenameOfAQuietNameIsDueWithoutTheSettleTime)
{
    for (const tvsOrderCase& c : g_aCases) {
        SCOPED_TRACE(c.pszLabel);
        tvcSettleBook book;
        book.SetSettleTime(600000);
        std::vector<tvsDueName> vecNow;
        book.Begin(m_strFolder, "*.so", vecNow);
        ASSERT_EQ(vecNow.size(), 1u);
        std::vector<tvsDueName> vecDue;
        long long llWaitUs = 0;
        for (const Batch& batch : c.vecBatches) {
            std::vector<FolderEvent> vecEvents;
            for (const Platform::eFolderEventKind eKind : batch)
                vecEvents.push_back(FolderEvent{eKind, "a.so"});
            vecDue = book.TakeEvents(vecEvents, llWaitUs);
        }
        if (c.bDueAtOnce) {
            ASSERT_EQ(vecDue.size(), 1u);
            EXPECT_EQ(vecDue[0].strName, "a.so");
            EXPECT_TRUE(book.IsCurrent(vecDue[0]));
            EXPECT_EQ(llWaitUs, -1); // nothing else pending
        } else {
            EXPECT_TRUE(vecDue.empty());
            EXPECT_GT(llWaitUs, 0); // it waits for the settle time
        }
    }
}

// Renamed in, but what is there is no complete module yet (empty), or another name than the
// pattern's: nothing is due, and a name renamed in while another settles leaves that one waiting.
TEST_F(tvcSettleBookTest, ARenameMakesOnlyItsOwnNameDue)
{
    WriteFile("b.so", "");
    WriteFile("c.so", "written");
    WriteFile("d.txt", "other");
    tvcSettleBook book;
    book.SetSettleTime(600000);
    std::vector<tvsDueName> vecNow;
    book.Begin(m_strFolder, "*.so", vecNow);
    long long llWaitUs = 0;
    const std::vector<tvsDueName> vecDue = book.TakeEvents(
        {FolderEvent{kWriting, "c.so"}, FolderEvent{kRenamedIn, "b.so"}, FolderEvent{kRenamedIn, "d.txt"},
         FolderEvent{kRenamedIn, "a.so"}, FolderEvent{kWritten, "c.so"}},
        llWaitUs);
    ASSERT_EQ(vecDue.size(), 1u);
    EXPECT_EQ(vecDue[0].strName, "a.so");
    EXPECT_GT(llWaitUs, 0); // c.so still settles
}
