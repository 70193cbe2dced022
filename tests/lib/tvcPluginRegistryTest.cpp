// tvcPluginRegistry against a std::deque doing the same: every entry in its place, with its
// path, saved record and serial, through appends, removals from both ends and the middle, the
// gap in front closed and the pages grown.
#include <tov/tvcPluginRegistry.h>

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

using namespace TOV;

namespace {

struct Model {
    std::string strFile;
    std::uint64_t uSerial;
    const tvcPluginInfo* pInfo;
};

tvsPluginEntry EntryFor(const std::string& strFile)
{
    tvsPluginEntry entry;
    entry.strFile = strFile; // long enough for a block of its own: a move must carry it
    entry.pSavedInfo = std::make_unique<tvcPluginInfo>();
    entry.uSerial = 999; // replaced by the registry
    return entry;
}

void ExpectSame(const tvcPluginRegistry& registry, const std::deque<Model>& model)
{
    ASSERT_EQ(registry.Count(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(registry[i].strFile, model[i].strFile) << "at " << i;
        ASSERT_EQ(registry[i].uSerial, model[i].uSerial) << "at " << i;
        ASSERT_EQ(registry[i].pSavedInfo.get(), model[i].pInfo) << "at " << i;
        ASSERT_EQ(registry.IndexOfSerial(model[i].uSerial), static_cast<std::int32_t>(i));
    }
}

} // namespace

// Random sequences, each weighted towards one pattern: a queue (append, remove the lowest),
// a stack, removals anywhere, and bulk unloading (the lowest until empty, then loads again).
TEST(tvcPluginRegistryTest, KeepsEveryEntryInItsPlaceAsADequeWould)
{
    struct Case {
        const char* pszName;
        int appendPercent;
        int frontPercent; // of the removals
        int backPercent;
    };
    const Case cases[] = {
        {"queue", 55, 100, 0}, {"stack", 55, 0, 100}, {"anywhere", 60, 20, 20}, {"shrinking", 30, 60, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        tvcPluginRegistry registry;
        std::deque<Model> model;
        std::mt19937 random(12345);
        std::uint64_t uLastSerial = 0;
        for (int step = 0; step < 6000; ++step) {
            if (model.empty() || static_cast<int>(random() % 100) < c.appendPercent) {
                const std::string strFile = "/a/folder/long/enough/for/a/block/m" + std::to_string(step) + ".so";
                tvsPluginEntry& added = registry.Append(EntryFor(strFile));
                ASSERT_GT(added.uSerial, uLastSerial);
                uLastSerial = added.uSerial;
                model.push_back({strFile, added.uSerial, added.pSavedInfo.get()});
            } else {
                const int kind = static_cast<int>(random() % 100);
                std::size_t at = random() % model.size();
                if (kind < c.frontPercent)
                    at = 0;
                else if (kind < c.frontPercent + c.backPercent)
                    at = model.size() - 1;
                const std::uint64_t uGone = model[at].uSerial;
                registry.Remove(at);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                ASSERT_EQ(registry.IndexOfSerial(uGone), -1);
            }
            if (step % 97 == 0)
                ExpectSame(registry, model);
        }
        ExpectSame(registry, model);
        // Emptied, it takes new entries at the start again; serials go on ascending.
        registry.Clear();
        EXPECT_TRUE(registry.IsEmpty());
        EXPECT_GT(registry.Append(EntryFor("/after/clear.so")).uSerial, uLastSerial);
        EXPECT_EQ(registry.Find(0)->strFile, "/after/clear.so");
    }
}

TEST(tvcPluginRegistryTest, RoomReservedFirstMovesNothingWhileEntriesAreAdded)
{
    tvcPluginRegistry registry;
    registry.Append(EntryFor("/first.so"));
    ASSERT_TRUE(registry.Reserve(5000));
    const tvsPluginEntry* const pFirst = &registry[0];
    for (int i = 0; i < 5000; ++i)
        registry.Append(EntryFor("/m" + std::to_string(i) + ".so"));
    EXPECT_EQ(&registry[0], pFirst);
    EXPECT_EQ(registry[5000].strFile, "/m4999.so");
    // Beyond what any memory holds: refused, nothing changed.
    EXPECT_FALSE(registry.Reserve(static_cast<std::size_t>(-1) / 2));
    EXPECT_EQ(registry.Count(), 5001u);
}

TEST(tvcPluginRegistryTest, BadIndicesAndSerialsFindNothing)
{
    tvcPluginRegistry registry;
    EXPECT_EQ(registry.Find(0), nullptr);
    EXPECT_EQ(registry.IndexOfSerial(1), -1);
    registry.Append(EntryFor("/a.so"));
    registry.Append(EntryFor("/b.so"));
    for (const std::int32_t lIndex : {-1, 2, INT32_MIN, INT32_MAX})
        EXPECT_EQ(registry.Find(lIndex), nullptr) << lIndex;
    for (const std::uint64_t uSerial : {std::uint64_t{0}, std::uint64_t{3}, ~std::uint64_t{0}})
        EXPECT_EQ(registry.IndexOfSerial(uSerial), -1) << uSerial;
}
