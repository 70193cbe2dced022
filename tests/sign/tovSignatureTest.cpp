// Signed modules through every path that loads or describes a file: each bad input of a signed
// file is refused with its reason in require mode (no code of it runs) and loads with that reason
// in warn mode; the server's own keys and policy, the round trip of a maker, a file written in
// place between its check and its loading, and the checks remembered for unchanged files.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvsPluginDescription.h>

#include "format/tovMemorySource.h"
#include "format/tovSignatureBlock.h"
#include "sign/tovSignatureCheck.h"
#include "tovScratchFolder.h"
#include "tovTestProgram.h"
#include "tovTestSupport.h"
#include "tvcServerAccess.h"

#ifdef TOV_SIGN_PROGRAM
#include <openssl/evp.h>
#include <openssl/pem.h>
#endif

namespace fs = std::filesystem;
using TOV::Test::tvcScratchFolder;
using tvtBytes = std::vector<unsigned char>;

namespace {

std::string FixturePath(const std::string& strName)
{
    return std::string(TOV_FIXTURE_DIR) + "/" + strName + TOV_MODULE_SUFFIX;
}

tvtBytes Bytes(const std::string& strFixture)
{
    return TOV::Test::ReadBytes(FixturePath(strFixture));
}

TOV::Sign::tvsSignatureBlock BlockOf(const tvtBytes& bytes)
{
    TOV::Platform::MemorySource source(bytes.data(), bytes.size());
    return TOV::Sign::ReadSignatureBlock(source);
}

// The module's bytes without their block.
tvtBytes Unsigned(const tvtBytes& bytes)
{
    return tvtBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(BlockOf(bytes).uSignedSize));
}

// The first row of ConsoleHost's TSV output, the field of strColumn (the header names it).
std::string TsvField(const std::string& strTsv, const std::string& strColumn)
{
    auto split = [](const std::string& strLine, bool bLower) {
        std::vector<std::string> vecFields(1);
        for (const char c : strLine) {
            if (c == '\t')
                vecFields.emplace_back();
            else
                vecFields.back() += bLower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
        }
        return vecFields;
    };
    const std::size_t uHeaderEnd = strTsv.find('\n');
    if (uHeaderEnd == std::string::npos)
        return "(no header)";
    const std::vector<std::string> vecHeader = split(strTsv.substr(0, uHeaderEnd), true);
    const std::size_t uRowEnd = strTsv.find('\n', uHeaderEnd + 1);
    const std::vector<std::string> vecRow = split(strTsv.substr(uHeaderEnd + 1, uRowEnd - uHeaderEnd - 1), false);
    for (std::size_t i = 0; i < vecHeader.size() && i < vecRow.size(); ++i) {
        if (vecHeader[i] == strColumn)
            return vecRow[i];
    }
    return "(no " + strColumn + ")";
}

// A field of ConsoleHost's TSV output as the library wrote it: TSV doubles a backslash.
std::string TsvUnescaped(const std::string& strField)
{
    std::string strText;
    for (std::size_t i = 0; i < strField.size(); ++i) {
        strText += strField[i];
        if (strField[i] == '\\' && i + 1 < strField.size() && strField[i + 1] == '\\')
            ++i;
    }
    return strText;
}

struct tvsAnswer {
    std::string strVerdict;
    std::string strReason;
};

tvsAnswer FromReport(const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    if (vecNotes.size() != 1)
        return {"notes: " + std::to_string(vecNotes.size()), ""};
    return {TOV::VerdictText(vecNotes[0].eVerdict), vecNotes[0].strReason};
}

// One file as a row makes it from the fixtures.
struct tvsSignCase {
    const char* pszName;
    tvtBytes (*pfnMake)();
    const char* pszKeys;   // the key file the trusted folder holds
    const char* pszReason; // a part of the reason; "" for a file that is trusted
};

const tvsSignCase kCases[] = {
    {"Signed", [] { return Bytes("fxSignSigned"); }, "maker.pem", ""},
    {"SignedTrustedByCertificate", [] { return Bytes("fxSignSigned"); }, "maker-cert.pem", ""},
    {"Unsigned", [] { return Bytes("fxSignUnsigned"); }, "maker.pem", "not signed"},
    {"UnknownKey", [] { return Bytes("fxSignStranger"); }, "maker.pem", "signed by a key that is not trusted"},
    {"KeyFileNotAKey", [] { return Bytes("fxSignSigned"); }, "garbage.pem", "garbage.pem: not a key"},
    {"ExpiredCertificate", [] { return Bytes("fxSignSigned"); }, "maker-expired.pem",
     "whose certificate expired on 2021-01-01"},
    {"TruncatedBlock",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         bytes.resize(bytes.size() - 5);
         return bytes;
     },
     "maker.pem", "not signed"},
    {"DamagedBlock",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         bytes.erase(bytes.end() - TOV::Sign::kTrailerSize - 4, bytes.end() - TOV::Sign::kTrailerSize - 2);
         return bytes;
     },
     "maker.pem", "damaged signature block"},
    {"DamagedSignature",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         bytes[bytes.size() - TOV::Sign::kTrailerSize - 3] ^= 0x40;
         return bytes;
     },
     "maker.pem", "does not match the file"},
    {"ClaimsMoreThanTheFile",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         bytes[bytes.size() - TOV::Sign::kTrailerSize + 3] = 0x7f; // the signed length's fourth byte
         return bytes;
     },
     "maker.pem", "claims more bytes than the file"},
    {"TwoBlocks",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         const TOV::Sign::tvsSignatureBlock block = BlockOf(bytes);
         const tvtBytes again = TOV::Sign::MakeSignatureBlock(bytes.size(), block.KeyId, block.vecSignature);
         bytes.insert(bytes.end(), again.begin(), again.end());
         return bytes;
     },
     "maker.pem", "two signature blocks"},
    {"SignatureOfAnotherFile",
     [] {
         // The unsigned build's bytes with the signed build's signature, its length made to fit.
         tvtBytes bytes = Bytes("fxSignUnsigned");
         const TOV::Sign::tvsSignatureBlock block = BlockOf(Bytes("fxSignSigned"));
         const tvtBytes moved = TOV::Sign::MakeSignatureBlock(bytes.size(), block.KeyId, block.vecSignature);
         bytes.insert(bytes.end(), moved.begin(), moved.end());
         return bytes;
     },
     "maker.pem", "does not match the file"},
    {"AppendedAfterSigning",
     [] {
         tvtBytes bytes = Bytes("fxSignSigned");
         bytes.insert(bytes.end(), {'m', 'o', 'r', 'e'});
         return bytes;
     },
     "maker.pem", "not signed"},
};

void PrintTo(const tvsSignCase& row, std::ostream* pOut)
{
    *pOut << row.pszName;
}

// Each row's file alone in a folder, the policy and keys set in the environment, so that every
// path (also the probe's helper and ConsoleHost) follows them.
class tvcSignTest : public ::testing::TestWithParam<tvsSignCase> {
public:
    void SetUp() override
    {
        const tvsSignCase& row = GetParam();
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_pathMarks = m_Scratch.File("marks");
        m_pathFolder = m_Scratch.File("plugins");
        m_pathKeys = m_Scratch.File("keys");
        for (const fs::path& path : {m_pathMarks, m_pathFolder, m_pathKeys})
            fs::create_directories(path);
        fs::copy_file(std::string(TOV_KEY_DIR) + "/" + row.pszKeys, m_pathKeys / row.pszKeys);
        m_strFile = (m_pathFolder / (std::string(row.pszName) + TOV_MODULE_SUFFIX)).string();
        ASSERT_TRUE(TOV::Test::WriteBytes(m_strFile, row.pfnMake()));
        TOV::Test::SetEnvironment("TOV_TEST_MARKS", m_pathMarks.string());
        TOV::Test::SetEnvironment("TOV_TRUSTED_KEYS", m_pathKeys.string());
        TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "require");
    }
    void TearDown() override
    {
        for (const char* pszName : {"TOV_TEST_MARKS", "TOV_TRUSTED_KEYS", "TOV_SIGNED_PLUGINS"})
            TOV::Test::SetEnvironment(pszName, "");
    }

    bool Trusted() const { return *GetParam().pszReason == '\0'; }
    bool CodeRan() const { return !fs::is_empty(m_pathMarks); }

    tvsAnswer Scan()
    {
        TOV::tvcPluginServer server;
        server.LoadAllPlugins(m_pathFolder.string(), "", nullptr);
        return FromReport(server.GetLastReport());
    }
    tvsAnswer LoadPlugin()
    {
        TOV::tvcPluginServer server;
        server.LoadPlugin(m_strFile, nullptr);
        return FromReport(server.GetLastReport());
    }
    tvsAnswer Probe()
    {
        TOV::tvcPluginProbe probe;
        probe.SetHelper(TOV_PROBE_HELPER_PATH);
        const TOV::tvsProbeResult result = probe.ProbeFile(m_strFile);
        return {TOV::ProbeVerdictText(result.eVerdict), result.strReason};
    }
    tvsAnswer Watch()
    {
        TOV::tvcPluginServer server;
        TOV::tvcPluginWatcher watcher(server);
        if (!watcher.Start(m_pathFolder.string(), "", TOV::tvqQueued))
            return {"not started", watcher.GetLastReason()};
        const std::vector<TOV::tvsWatchNote> vecNotes = watcher.GetLastChanges();
        watcher.Stop();
        if (vecNotes.size() != 1)
            return {"notes: " + std::to_string(vecNotes.size()), ""};
        return {TOV::WatchOutcomeText(vecNotes[0].eOutcome), vecNotes[0].strReason};
    }
    tvsAnswer ConsoleCheck()
    {
        const TOV::Test::tvsProgramOutcome outcome =
            TOV::Test::RunProgram(TOV_CONSOLE_HOST, {"--dir", m_pathFolder.string(), "check", "--format=tsv", m_strFile});
        return {TsvField(outcome.strOut, "verdict"), TsvUnescaped(TsvField(outcome.strOut, "reason"))};
    }

    tvcScratchFolder m_Scratch{"tovSign"};
    fs::path m_pathMarks;
    fs::path m_pathFolder;
    fs::path m_pathKeys;
    std::string m_strFile;
};

TEST_P(tvcSignTest, RequireRefusesWithTheReasonOnEveryPath)
{
    const tvsSignCase& row = GetParam();
    const tvsAnswer scanned = Scan();
    EXPECT_EQ(Trusted() ? "loaded" : "refused", scanned.strVerdict) << scanned.strReason;
    EXPECT_NE(std::string::npos, scanned.strReason.find(row.pszReason)) << scanned.strReason;
    const struct {
        const char* pszPath;
        tvsAnswer (tvcSignTest::*pfnAsk)();
    } paths[] = {
        {"probe", &tvcSignTest::Probe},
        {"watcher", &tvcSignTest::Watch},
        {"ConsoleHost check", &tvcSignTest::ConsoleCheck},
        {"LoadPlugin", &tvcSignTest::LoadPlugin},
    };
    for (const auto& path : paths) {
        const tvsAnswer answer = (this->*path.pfnAsk)();
        EXPECT_EQ(scanned.strVerdict, answer.strVerdict) << path.pszPath << ": " << answer.strReason;
        EXPECT_EQ(scanned.strReason, answer.strReason) << path.pszPath;
        EXPECT_EQ(Trusted(), CodeRan()) << path.pszPath;
    }
    const TOV::tvsPluginDescription described = TOV::DescribePlugin(m_strFile);
    EXPECT_EQ(Trusted() ? TOV::tvdDescribed : TOV::tvdRefused, described.eVerdict) << described.strReason;
    EXPECT_EQ(Trusted() ? "" : scanned.strReason, described.strReason);
    // The signer: the trusted key file's name and the start of its id.
    EXPECT_EQ(Trusted(), described.strSigner.find(fs::path(row.pszKeys).stem().string() + " (sha256:") == 0)
        << described.strSigner;
}

TEST_P(tvcSignTest, WarnLoadsAndSaysWhoSignedOrWhyNot)
{
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "warn");
    const tvsAnswer scanned = Scan();
    EXPECT_EQ("loaded", scanned.strVerdict) << scanned.strReason;
    const std::string strExpected = Trusted() ? "signed by " + fs::path(GetParam().pszKeys).stem().string() + " (sha256:"
                                              : GetParam().pszReason;
    EXPECT_NE(std::string::npos, scanned.strReason.find(strExpected)) << scanned.strReason;
    const tvsAnswer console = ConsoleCheck();
    EXPECT_EQ("loaded", console.strVerdict) << console.strReason;
    EXPECT_EQ(scanned.strReason, console.strReason);
}

TEST_P(tvcSignTest, OffLoadsAsEver)
{
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "off");
    const tvsAnswer scanned = Scan();
    EXPECT_EQ("loaded", scanned.strVerdict) << scanned.strReason;
    EXPECT_EQ("", scanned.strReason);
    EXPECT_EQ("", TOV::DescribePlugin(m_strFile).strSigner);
}

INSTANTIATE_TEST_SUITE_P(Files, tvcSignTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<tvsSignCase>& info) { return info.param.pszName; });

// A folder of copies for the tests below: the signed build and the unsigned one.
class tvcSignServerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_pathFolder = m_Scratch.File("plugins");
        fs::create_directories(m_pathFolder);
        m_strSigned = m_Scratch.Copy(FixturePath("fxSignSigned"), "plugins/fxSignSigned" TOV_MODULE_SUFFIX).string();
        m_strUnsigned = m_Scratch.Copy(FixturePath("fxSignUnsigned"), "plugins/fxSignUnsigned" TOV_MODULE_SUFFIX).string();
    }
    std::string Key(const char* pszName) const { return std::string(TOV_KEY_DIR) + "/" + pszName; }

    tvcScratchFolder m_Scratch{"tovSignServer"};
    fs::path m_pathFolder;
    std::string m_strSigned;
    std::string m_strUnsigned;
};

TEST_F(tvcSignServerTest, TheServerSettingsWinOverTheEnvironment)
{
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "require");
    TOV::tvcPluginServer server;
    EXPECT_EQ(TOV::tvgRequire, server.GetSignaturePolicy());
    // No key in the environment: nothing is trusted.
    EXPECT_EQ(0, server.LoadAllPlugins(m_pathFolder.string(), "", nullptr));
    EXPECT_NE(std::string::npos, server.GetLastReason().find("no key is trusted")) << server.GetLastReason();
    std::string strReason;
    EXPECT_TRUE(server.SetTrustedKeys({Key("maker.pem")}, &strReason)) << strReason;
    EXPECT_EQ(1, server.LoadAllPlugins(m_pathFolder.string(), "", nullptr));
    server.UnloadAllPlugins(nullptr);
    server.SetSignaturePolicy(TOV::tvgOff);
    EXPECT_EQ(TOV::tvgOff, server.GetSignaturePolicy());
    EXPECT_EQ(2, server.LoadAllPlugins(m_pathFolder.string(), "", nullptr));
    server.UnloadAllPlugins(nullptr);
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "");
    // A word the library does not know counts as require.
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "requried");
    TOV::tvcPluginServer other;
    EXPECT_EQ(TOV::tvgRequire, other.GetSignaturePolicy());
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "");
}

TEST_F(tvcSignServerTest, SetTrustedKeysNamesWhatIsNoKeyAndKeepsTheRest)
{
    TOV::tvcPluginServer server;
    std::string strReason;
    EXPECT_FALSE(server.SetTrustedKeys({Key("garbage.pem"), Key("maker.pem"), Key("missing.pem"), Key("maker.key.pem")},
                                       &strReason));
    EXPECT_NE(std::string::npos, strReason.find("garbage.pem: not a key")) << strReason;
    EXPECT_NE(std::string::npos, strReason.find("missing.pem")) << strReason;
    EXPECT_NE(std::string::npos, strReason.find("a private key, not a public one")) << strReason;
    server.SetSignaturePolicy(TOV::tvgRequire);
    EXPECT_EQ(TOV::tvrReady, server.LoadPlugin(m_strSigned, nullptr)) << server.GetLastReason();
    EXPECT_EQ(TOV::tvrRefused, server.LoadPlugin(m_strUnsigned, nullptr));
    EXPECT_NE(std::string::npos, server.GetLastReason().find("garbage.pem: not a key")) << server.GetLastReason();
}

// The checks are remembered for files whose identity, size and change time are unchanged: a
// rescan hashes nothing, a file written to since is hashed again.
TEST_F(tvcSignServerTest, UnchangedFilesAreNotHashedAgain)
{
    TOV::tvcPluginServer server;
    ASSERT_TRUE(server.SetTrustedKeys({Key("maker.pem")}));
    server.SetSignaturePolicy(TOV::tvgRequire);
    const std::uint64_t uBefore = TOV::Sign::HashedFileCount();
    EXPECT_EQ(1, server.Refresh(m_pathFolder.string(), "", nullptr, nullptr));
    EXPECT_EQ(uBefore + 1, TOV::Sign::HashedFileCount());
    EXPECT_EQ(1, server.Refresh(m_pathFolder.string(), "", nullptr, nullptr));
    EXPECT_EQ(uBefore + 1, TOV::Sign::HashedFileCount());
    server.UnloadAllPlugins(nullptr);
    // The same bytes written again: a change all the same.
    const tvtBytes bytes = TOV::Test::ReadBytes(m_strSigned);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::fstream file(m_strSigned, std::ios::in | std::ios::out | std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), 16);
    }
    EXPECT_EQ(1, server.LoadAllPlugins(m_pathFolder.string(), "", nullptr));
    EXPECT_EQ(uBefore + 2, TOV::Sign::HashedFileCount());
}

// A large folder's signatures are checked ahead on several threads: each file is hashed once, and
// a damaged one among them is refused all the same.
TEST_F(tvcSignServerTest, ALargeFolderIsHashedOnceAndStillRefusesWhatIsDamaged)
{
    fs::remove(m_strUnsigned);
    constexpr int kCopies = 64;
    for (int i = 1; i < kCopies; ++i)
        m_Scratch.Copy(m_strSigned, "plugins/copy" + std::to_string(i) + TOV_MODULE_SUFFIX);
    tvtBytes damaged = TOV::Test::ReadBytes(m_strSigned);
    damaged[damaged.size() - TOV::Sign::kTrailerSize - 3] ^= 0x40;
    ASSERT_TRUE(TOV::Test::WriteBytes(m_pathFolder.string() + "/copy7" TOV_MODULE_SUFFIX, damaged));
    TOV::tvcPluginServer server;
    ASSERT_TRUE(server.SetTrustedKeys({Key("maker.pem")}));
    server.SetSignaturePolicy(TOV::tvgRequire);
    const std::uint64_t uBefore = TOV::Sign::HashedFileCount();
    EXPECT_EQ(kCopies - 1, server.LoadAllPlugins(m_pathFolder.string(), "", nullptr)) << server.GetLastReason();
    EXPECT_NE(std::string::npos, server.GetLastReason().find("does not match the file")) << server.GetLastReason();
    // Every good file is hashed once; the damaged one again by the load if the threads ran (a
    // failed check is not remembered), on a single processor once.
    EXPECT_GE(TOV::Sign::HashedFileCount(), uBefore + kCopies);
    EXPECT_LE(TOV::Sign::HashedFileCount(), uBefore + kCopies + 1);
}

// Writes the admitted file in place (the same bytes) right before the loader is given it.
class tvcRewriter final : public TOV::tvcLoadGuard {
public:
    bool Admit(const std::string& strFile, std::string&) override
    {
        const tvtBytes bytes = TOV::Test::ReadBytes(strFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::fstream file(strFile, std::ios::in | std::ios::out | std::ios::binary);
        m_bWritten = file.is_open() && file.write(reinterpret_cast<const char*>(bytes.data()), 16).good();
        return true;
    }
    void Done(const std::string&) override {}
    bool GuardsRecord() const override { return false; }

    bool m_bWritten = false;
};

TEST_F(tvcSignServerTest, AFileWrittenBetweenCheckAndLoadIsRefused)
{
    TOV::tvcPluginServer server;
    ASSERT_TRUE(server.SetTrustedKeys({Key("maker.pem")}));
    server.SetSignaturePolicy(TOV::tvgRequire);
    tvcRewriter rewriter;
    const std::int32_t lResult = TOV::tvcServerAccess::LoadPlugin(server, m_strSigned, nullptr, &rewriter);
#ifdef _WIN32
    // The checked file is held open without write sharing until it is loaded: nobody writes it.
    EXPECT_FALSE(rewriter.m_bWritten);
    EXPECT_EQ(TOV::tvrReady, lResult) << server.GetLastReason();
#else
    EXPECT_TRUE(rewriter.m_bWritten);
    EXPECT_EQ(TOV::tvrRefused, lResult);
    EXPECT_EQ("the file was written to between its signature check and its loading", server.GetLastReason());
#endif
}

// A watched folder in require mode: a new build replaces the signed one; unsigned, it is
// refused and the signed build stays.
TEST_F(tvcSignServerTest, TheWatcherRefusesAnUnsignedNewBuild)
{
    TOV::tvcPluginServer server;
    ASSERT_TRUE(server.SetTrustedKeys({Key("maker.pem")}));
    server.SetSignaturePolicy(TOV::tvgRequire);
    fs::remove(m_strUnsigned);
    TOV::tvcPluginWatcher watcher(server);
    watcher.SetSettleTime(50);
    ASSERT_TRUE(watcher.Start(m_pathFolder.string(), "", TOV::tvqQueued)) << watcher.GetLastReason();
    ASSERT_EQ(1, server.GetLoadedPlugins());
    // Renamed into place, as a build does it.
    const std::string strNew = m_pathFolder.string() + "/new.tmp";
    fs::copy_file(FixturePath("fxSignUnsigned"), strNew);
    fs::rename(strNew, m_strSigned);
    std::vector<TOV::tvsWatchNote> vecNotes;
    for (int i = 0; i < 500 && vecNotes.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vecNotes = watcher.ApplyChanges();
    }
    watcher.Stop();
    ASSERT_EQ(1u, vecNotes.size());
    EXPECT_EQ(TOV::tvoKeptOld, vecNotes[0].eOutcome) << vecNotes[0].strReason;
    EXPECT_NE(std::string::npos, vecNotes[0].strReason.find("a trusted signature is required: not signed"))
        << vecNotes[0].strReason;
}

// A probe's own keys and policy hold in this process and in its children.
TEST_F(tvcSignServerTest, TheProbeGivesItsChildrenItsKeysAndPolicy)
{
    TOV::tvcPluginProbe probe;
    probe.SetHelper(TOV_PROBE_HELPER_PATH);
    ASSERT_TRUE(probe.SetTrustedKeys({Key("maker.pem")}));
    probe.SetSignaturePolicy(TOV::tvgRequire);
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFiles({m_strSigned, m_strUnsigned});
    ASSERT_EQ(2u, vecResults.size());
    EXPECT_EQ(TOV::tvpLoaded, vecResults[0].eVerdict) << vecResults[0].strReason;
    EXPECT_EQ(TOV::tvpRefused, vecResults[1].eVerdict);
    EXPECT_EQ("a trusted signature is required: not signed", vecResults[1].strReason);
    // warn: the child loads it and says so.
    probe.SetSignaturePolicy(TOV::tvgWarn);
    const TOV::tvsProbeResult warned = probe.ProbeFile(m_strUnsigned);
    EXPECT_EQ(TOV::tvpLoaded, warned.eVerdict) << warned.strReason;
    EXPECT_NE(std::string::npos, warned.strReason.find("not signed")) << warned.strReason;
}

// ConsoleHost names the signer wherever it names a file's state.
TEST_F(tvcSignServerTest, ConsoleHostShowsTheSigner)
{
    TOV::Test::SetEnvironment("TOV_TRUSTED_KEYS", Key("maker.pem"));
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "warn");
    const TOV::Test::tvsProgramOutcome listed =
        TOV::Test::RunProgram(TOV_CONSOLE_HOST, {"--dir", m_pathFolder.string(), "list", "--format=tsv"});
    const TOV::Test::tvsProgramOutcome shown =
        TOV::Test::RunProgram(TOV_CONSOLE_HOST, {"--dir", m_pathFolder.string(), "show", m_strSigned});
    const TOV::Test::tvsProgramOutcome checked =
        TOV::Test::RunProgram(TOV_CONSOLE_HOST, {"--dir", m_pathFolder.string(), "check", "--format=tsv", m_strSigned});
    TOV::Test::SetEnvironment("TOV_TRUSTED_KEYS", "");
    TOV::Test::SetEnvironment("TOV_SIGNED_PLUGINS", "");
    for (const auto* pOutcome : {&listed, &shown, &checked})
        EXPECT_NE(std::string::npos, pOutcome->strOut.find("maker (sha256:")) << pOutcome->strOut << pOutcome->strErr;
    EXPECT_EQ("maker (sha256:", TsvField(checked.strOut, "signer").substr(0, 14)) << checked.strOut;
}

#ifdef TOV_SIGN_PROGRAM
// A maker's round trip: a new key, the module signed with tovSign, loaded in require mode with
// the public key; the module signed again (by another key) carries one block still.
TEST_F(tvcSignServerTest, MakeAKeySignAndLoad)
{
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    ASSERT_NE(nullptr, pKey);
    const std::string strPrivate = m_Scratch.File("new.key.pem").string();
    const std::string strPublic = m_Scratch.File("new.pem").string();
    FILE* pPrivate = std::fopen(strPrivate.c_str(), "w");
    FILE* pPublic = std::fopen(strPublic.c_str(), "w");
    ASSERT_TRUE(pPrivate != nullptr && pPublic != nullptr);
    EXPECT_EQ(1, PEM_write_PrivateKey(pPrivate, pKey, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(1, PEM_write_PUBKEY(pPublic, pKey));
    std::fclose(pPrivate);
    std::fclose(pPublic);
    EVP_PKEY_free(pKey);

    // Signed over the block of another key: the old block goes.
    const TOV::Test::tvsProgramOutcome signing =
        TOV::Test::RunProgram(TOV_SIGN_PROGRAM, {"--key", strPrivate, m_strSigned});
    ASSERT_EQ(0, signing.iExit) << signing.strErr;
    const tvtBytes bytes = TOV::Test::ReadBytes(m_strSigned);
    EXPECT_EQ(Unsigned(Bytes("fxSignSigned")).size(), BlockOf(bytes).uSignedSize);

    TOV::tvcPluginServer server;
    ASSERT_TRUE(server.SetTrustedKeys({strPublic}));
    server.SetSignaturePolicy(TOV::tvgRequire);
    EXPECT_EQ(TOV::tvrReady, server.LoadPlugin(m_strSigned, nullptr)) << server.GetLastReason();
    EXPECT_EQ(TOV::tvrRefused, server.LoadPlugin(m_strUnsigned, nullptr));
    // A key of another kind, and a file that is no key, are refused by the signer too.
    const TOV::Test::tvsProgramOutcome bad =
        TOV::Test::RunProgram(TOV_SIGN_PROGRAM, {"--key", strPublic, m_strUnsigned});
    EXPECT_NE(0, bad.iExit);
    EXPECT_NE(std::string::npos, bad.strErr.find("not a PEM private key")) << bad.strErr;
}
#endif

} // namespace
