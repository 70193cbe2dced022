// The note parser on note areas made up here: valid notes are read, other owners and unknown
// types are passed over, and every kind of damage is refused with its reason.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tovBuildNote.h>

#include "format/tvcBuildNoteParser.h"

using namespace TOV;

namespace {

// Builds byte images of note areas and checks what tvcBuildNoteParser reads from them, or the
// reason it gives for refusing them. tvcArea joins notes and raw bytes in one buffer, WithWord and
// direct writes spoil copies of the two constant notes, and the parser's Contents() or Reason() is
// then compared. The offsets used for spoiling count from the start of a note: 16 bytes of head
// and owner name, 48 bytes of key, then the fields that follow. A change to those layouts moves
// both the offsets and the byte counts in the expected reasons.
constexpr auto g_Record = MakeRecordNote("plNote", "Vendor", "Description", "Info", "https://home", "me@home",
                                         "NoteAPI", 3, 4, 5, true);
// Carries a key and boundary fields but no record: 48 + 60 = 108 bytes of data, the figure two of
// the expected reasons quote. Its key equals the one in g_Record, so the two notes agree until a
// test changes one of them.
constexpr tvsBuildNote g_Build = MakeBuildNote();

// A note area assembled entry by entry, aligned as the caller asks.
class tvcArea {
public:
    explicit tvcArea(std::size_t align = 4) : m_align(align) {}

    // Appends without padding, so a test can leave the area at an odd length or stop in the middle
    // of a note.
    tvcArea& Raw(const void* p, std::size_t size)
    {
        const auto* pBytes = static_cast<const unsigned char*>(p);
        m_vecBytes.insert(m_vecBytes.end(), pBytes, pBytes + size);
        return *this;
    }
    // Copies the object's memory as it stands, so T must be trivially copyable and its size a
    // multiple of the alignment if another note is to follow.
    template <class T> tvcArea& Add(const T& note) { return Raw(&note, sizeof note); }
    // The head gives the sizes without padding, while the bytes are padded after the name and
    // again after the data. Owner "tov" with 3 bytes of data gives 12 + 4 + 3 = 19 bytes, padded
    // to 20, and the head still says 3.
    tvcArea& Entry(const std::string& strOwner, std::uint32_t uType, const std::vector<unsigned char>& desc)
    {
        // The name size counts the terminating zero, so "GNU" is written as 4 and an empty owner
        // as 1.
        const std::uint32_t aHead[3] = {static_cast<std::uint32_t>(strOwner.size() + 1),
                                        static_cast<std::uint32_t>(desc.size()), uType};
        Raw(aHead, sizeof aHead);
        Raw(strOwner.c_str(), strOwner.size() + 1);
        Pad();
        Raw(desc.data(), desc.size());
        Pad();
        return *this;
    }
    std::vector<unsigned char>& Bytes() { return m_vecBytes; }

private:
    // Pads by the offset from the start of the area, not by the memory address; an area already on
    // a boundary gets nothing.
    void Pad()
    {
        while (m_vecBytes.size() % m_align != 0)
            m_vecBytes.push_back(0);
    }
    std::size_t m_align;
    std::vector<unsigned char> m_vecBytes;
};

bool Parse(tvcArea& area, tvcBuildNoteParser& parser, std::size_t align = 4)
{
    return parser.AddArea(area.Bytes().data(), area.Bytes().size(), align);
}

// Takes the note by value, so the shared constant stays whole and calls can be nested to change
// several words. The offset plus 4 must stay within sizeof(T).
template <class T> T WithWord(T note, std::size_t offset, std::uint32_t uValue)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&note) + offset, &uValue, sizeof uValue);
    return note;
}

} // namespace

TEST(tvcBuildNoteParserTest, ReadsTheRecordAndTheKeyAmongOtherOwnersNotes)
{
    tvcArea area;
    // The tov notes stand behind a foreign note of 12 + 4 + 20 = 36 bytes, so the parser finds
    // them only if it steps over the others by their sizes. The entry of unknown type has the
    // owner "tov" but just 3 bytes of data, which would be too short for a key if it were read as
    // one.
    area.Entry("GNU", 3, std::vector<unsigned char>(20, 0xab))
        .Add(g_Build)
        .Entry("tov", 0x746f7699, {1, 2, 3});
    area.Add(g_Record).Entry("", 0, {});
    tvcBuildNoteParser parser;
    ASSERT_TRUE(Parse(area, parser)) << parser.Reason();
    const tvsNoteContents& note = parser.Contents();
    EXPECT_TRUE(note.bFound);
    EXPECT_EQ(std::memcmp(&note.Key, &g_Build.Key, sizeof note.Key), 0);
    ASSERT_TRUE(note.bHasRecord);
    EXPECT_EQ(note.strName, "plNote");
    EXPECT_EQ(note.strVendor, "Vendor");
    EXPECT_EQ(note.strInfo, "Info");
    EXPECT_EQ(note.strDescription, "Description");
    EXPECT_EQ(note.strHomepage, "https://home");
    EXPECT_EQ(note.strEmail, "me@home");
    EXPECT_EQ(note.strUUID, "NoteAPI");
    EXPECT_EQ(note.lMajorVersion, 3);
    EXPECT_EQ(note.lMinorVersion, 4);
    EXPECT_EQ(note.lBuildVersion, 5);
    EXPECT_TRUE(note.bHasPublicArgs);

    // Without the texts: the same key and fields, no text kept.
    tvcBuildNoteParser keyOnly(false);
    ASSERT_TRUE(Parse(area, keyOnly)) << keyOnly.Reason();
    const tvsNoteContents& key = keyOnly.Contents();
    EXPECT_EQ(std::memcmp(&key.Key, &g_Build.Key, sizeof key.Key), 0);
    EXPECT_TRUE(key.bHasRecord);
    EXPECT_EQ(key.lMajorVersion, 3);
    EXPECT_TRUE(key.strName.empty() && key.strVendor.empty() && key.strUUID.empty());
}

TEST(tvcBuildNoteParserTest, EightByteAlignedAreasAndAreasWithoutTovNotes)
{
    tvcArea gnu(8);
    // With 8-byte alignment the first note takes 32 bytes; the second ends at 60 and is padded to
    // 64. Stepping by 4 would give the same offsets up to 60.
    gnu.Entry("GNU", 5, std::vector<unsigned char>(16, 1)).Entry("GNU", 5, std::vector<unsigned char>(12, 2));
    tvcBuildNoteParser parser;
    EXPECT_TRUE(Parse(gnu, parser, 8)) << parser.Reason();
    EXPECT_FALSE(parser.Contents().bFound);
    // An area of no bytes is valid and adds nothing, even to a parser that has already taken
    // another area.
    tvcArea empty;
    EXPECT_TRUE(Parse(empty, parser));
    EXPECT_FALSE(parser.Contents().bFound);
}

TEST(tvcBuildNoteParserTest, DamageIsRefusedWithItsReason)
{
    // Offset of the record's own fields within g_Record. The three version numbers take the first
    // 12 bytes, so the flag case writes at recordFields + 12.
    const auto recordFields = sizeof(tvsNoteHead) + sizeof(tvsBuildKey);
    auto shortKey = g_Build;
    // Only the stated size shrinks; the bytes stay in the area. The note therefore does not run
    // past the end, and the check of the key's size is what refuses it.
    shortKey.Head.uDescSize = 12;
    auto shortRecord = g_Record;
    // 48 + 8 = 56 bytes leave room for the key but not for the record's fields behind it.
    shortRecord.Head.uDescSize = sizeof(tvsBuildKey) + 8;
    auto shortBoundary = g_Build;
    shortBoundary.Head.uDescSize = sizeof(tvsBuildKey) + 8;
    auto unterminatedTexts = g_Record;
    // Overwrites the closing zeros along with the texts, so no terminator is left anywhere in the
    // array.
    std::memset(unterminatedTexts.aTexts, 'x', sizeof unterminatedTexts.aTexts);
    // Offsets 16, 16 + 20 and 16 + 48 reach the key's format, another word of the key and the
    // boundary layout. The two "disagree" rows pair g_Record with a changed g_Build, each note
    // valid by itself.
    const struct {
        const char* pszName;
        std::vector<unsigned char> bytes;
        const char* pszReason;
    } aCases[] = {
        {"a head cut short", tvcArea().Add(g_Build).Raw("\4\0\0\0\0\0", 6).Bytes(),
         "6 bytes after the last note, too few for one"},
        {"data past the area", tvcArea().Raw(&g_Build, sizeof g_Build - 4).Bytes(),
         "a note of a 4-byte owner name and 108 bytes of data runs past the end of its area"},
        {"name past the area", tvcArea().Add(WithWord(g_Build, 0, 0xFFFFFFF0u)).Bytes(),
         "a note of a 4294967280-byte owner name and 108 bytes of data runs past the end of its area"},
        {"owner not terminated", tvcArea().Entry("GNU", 1, {}).Bytes(), ""},
        {"key too short", tvcArea().Add(shortKey).Bytes(), "a tov note of 12 bytes, too short for its key"},
        {"format 0", tvcArea().Add(WithWord(g_Build, 16, 0)).Bytes(), "note format 0"},
        {"boundary cut short", tvcArea().Add(shortBoundary).Bytes(),
         "boundary fields of 8 bytes, too short for layout 2"},
        {"boundary layout 0", tvcArea().Add(WithWord(g_Build, 16 + 48, 0)).Bytes(), "boundary layout 0"},
        {"boundaries disagree", tvcArea().Add(g_Record).Add(WithWord(g_Build, 16 + 48 + 12, 1)).Bytes(),
         "two notes of the module disagree on the layout of what crosses the boundary"},
        {"record too short", tvcArea().Add(shortRecord).Bytes(),
         "a record note of 56 bytes, too short for its fields"},
        {"flag", tvcArea().Add(WithWord(g_Record, recordFields + 12, 9)).Bytes(),
         "a public-arguments flag of 9"},
        {"texts unterminated", tvcArea().Add(unterminatedTexts).Bytes(),
         "the record note's texts are not terminated"},
        {"two records", tvcArea().Add(g_Record).Add(g_Record).Bytes(), "two record notes"},
        {"keys disagree", tvcArea().Add(g_Record).Add(WithWord(g_Build, 16 + 20, 99)).Bytes(),
         "two notes of the module disagree: one says "},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<unsigned char> bytes = c.bytes;
        // The entry is 12 bytes of head and 4 of name, so byte 15 is the name's zero. The head
        // still says 4, which leaves a name of the right length with no end.
        if (std::string(c.pszName) == "owner not terminated")
            bytes[12 + 3] = 'X'; // "GNU" without its zero
        const std::string strExpected =
            std::string("a damaged build note: ") +
            (*c.pszReason ? c.pszReason : "a note's owner name is not terminated");
        // Damage is found alike whether the texts are kept or not.
        for (const bool bKeepTexts : {true, false}) {
            tvcBuildNoteParser parser(bKeepTexts);
            EXPECT_FALSE(parser.AddArea(bytes.data(), bytes.size(), 4)) << bKeepTexts;
            // Compares only the beginning, since the "keys disagree" row leaves out the key texts
            // that follow "one says ".
            EXPECT_EQ(parser.Reason().substr(0, strExpected.size()), strExpected) << bKeepTexts;
        }
    }
    tvcBuildNoteParser parser;
    std::vector<unsigned char> huge(tvcBuildNoteParser::kMaxArea + 4, 0);
    EXPECT_FALSE(parser.AddArea(huge.data(), huge.size(), 4));
}

TEST(tvcBuildNoteParserTest, ALaterFormatKeepsOnlyItsFirstFourFields)
{
    tvcArea area;
    // Format 7 is unknown here, and 12345 goes to byte 32 of the key, behind the four 4-byte
    // fields that are kept. It must read back as 0 rather than be taken for a value of a known
    // format.
    area.Add(WithWord(WithWord(g_Build, 16, 7), 16 + 32, 12345));
    tvcBuildNoteParser parser;
    ASSERT_TRUE(Parse(area, parser)) << parser.Reason();
    EXPECT_EQ(parser.Contents().Key.uFormat, 7u);
    EXPECT_EQ(parser.Contents().Key.uPointerSize, 0u) << "unknown in a later format";
}
