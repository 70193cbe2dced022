// tvcPluginServer: loads, initialises, describes, runs, shuts down and releases plug-ins.
#include <tov/tvcPluginServer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <tov/tvcThreadLock.h>
#include <tov/tvsBuildKey.h>

#include "format/tovModuleCheckReasons.h"
#include "platform/tovPlatform.h"
#include "sign/tvcSignaturesAhead.h"
#include "tovCodeAttributes.h"
#include "tovExceptionType.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovThreadReport.h"
#include "tvcMutexAccess.h"
#include "tvcServerAccess.h"

namespace TOV {

const char* const g_szModuleSuffix = PlatformConfig::kModuleSuffix;

namespace {

// "tovRun threw std::runtime_error: the text"; called inside a catch block.
std::string ThrowReason(const char* pszEntry, const char* pszWhat)
{
    return Reason::Threw(pszEntry, CurrentExceptionTypeName(), pszWhat);
}

// What the note of a loaded or declined module says besides: nothing, or the gate's remark
// (no build note). Built in place: the one block it needs is the note's own.
std::string LoadedReason(const std::string& strRemark, bool bReady)
{
    const char* const pszFirst = bReady ? "" : Reason::kDeclined;
    const char* const pszSeparator = bReady || strRemark.empty() ? "" : "; ";
    std::string strReason;
    strReason.reserve(std::strlen(pszFirst) + std::strlen(pszSeparator) + strRemark.size());
    strReason.append(pszFirst).append(pszSeparator).append(strRemark);
    return strReason;
}

// The entry-point calls in progress on this thread, innermost first. A server calls its
// plug-ins only while it holds its own lock, so every call of one server in progress is on
// the stack of the thread that holds that lock: this thread's list answers for the server,
// and keeping it writes nothing that other threads read (a count in the server would be
// written inside the locked section by every run, and moved between processors with it).
// The outermost frame of a server also says whether modules wait for it to return, so that a
// run's end reads its own frame and nothing of the server (whose last bytes may share a cache
// line with the next object, another server's lock). The list lives in the thread's report,
// so that a run reaches both through one address of the thread's storage.

// The outermost entry-point call of pServer in progress on this thread, or null.
tvsCallFrame* OutermostCall(const tvcPluginServer* pServer)
{
    tvsCallFrame* pOutermost = nullptr;
    for (tvsCallFrame* pFrame = t_Report.pInnermostCall; pFrame != nullptr; pFrame = pFrame->pOuter) {
        if (pFrame->pServer == pServer)
            pOutermost = pFrame;
    }
    return pOutermost;
}

} // namespace

// Marks one entry-point call of a server as in progress; when the outermost returns, the
// modules released meanwhile are released for real.
class tvcPluginServer::tvcCallDepth {
public:
    explicit tvcCallDepth(tvcPluginServer& server)
        : m_Server(server), m_Frame{&server, t_Report.pInnermostCall, false}
    {
        t_Report.pInnermostCall = &m_Frame;
    }
    ~tvcCallDepth()
    {
        t_Report.pInnermostCall = m_Frame.pOuter;
        if (m_Frame.bReleasesWait)
            m_Server.ReleaseDeferredModules();
    }

    tvcCallDepth(const tvcCallDepth&) = delete;
    tvcCallDepth& operator=(const tvcCallDepth&) = delete;

    // What a run does when tovRun threw (inside the run's catch): the note, with the plug-in's
    // file if it is still loaded; false, the run's answer.
    static bool RunThrew(tvcPluginServer& server, std::int32_t lIndex, const void* hModule);

private:
    tvcPluginServer& m_Server;
    tvsCallFrame m_Frame;
};

namespace {

// Calls one entry point; an exception that leaves it becomes a note and the result bFailed.
// fileOf() names the plug-in's file; it is asked only when something was thrown, because the
// plug-in may have unloaded itself before it threw.
template <typename Call, typename FileOf>
bool CallEntryPoint(const char* pszEntry, std::int32_t lIndex, bool bFailed, Call&& call, FileOf&& fileOf)
{
    try {
        return call();
    } catch (const std::exception& exception) {
        Note(fileOf(), tvvFailed, ThrowReason(pszEntry, exception.what()), lIndex);
    } catch (...) {
        Note(fileOf(), tvvFailed, ThrowReason(pszEntry, nullptr), lIndex);
    }
    return bFailed;
}

// The read window of the scan in progress on this thread, so that its files cost no allocation
// each between two loads (the loader walks its list of modules at every load, and heap blocks
// between its own entries slow those walks), and its folder held open. A scan started by a
// plug-in inside a scan shares it (no inspection is in progress while a plug-in runs); its
// files, in another folder, are then looked up by their whole paths.
thread_local Platform::InspectionWindow* t_pScanWindow = nullptr;

class tvcScanWindow {
public:
    explicit tvcScanWindow(const std::string& strFolder) : m_pOuter(t_pScanWindow)
    {
        if (m_pOuter == nullptr) {
            Platform::HoldScanFolder(m_Window, strFolder);
            m_Window.bRecordTexts = false;
            t_pScanWindow = &m_Window;
        }
    }
    ~tvcScanWindow()
    {
        if (m_pOuter == nullptr)
            t_pScanWindow = nullptr;
    }

    tvcScanWindow(const tvcScanWindow&) = delete;
    tvcScanWindow& operator=(const tvcScanWindow&) = delete;

private:
    Platform::InspectionWindow* const m_pOuter;
    Platform::InspectionWindow m_Window;
};

// The signature trust of the scan in progress on this thread and the server it is for, decided
// once for all its files (the environment read once, the keys' holder copied once).
struct tvsScanTrust {
    const tvcPluginServer* pServer;
    const Sign::tvsTrust* pTrust;
};
thread_local tvsScanTrust t_ScanTrust{};

class tvcScanTrust {
public:
    tvcScanTrust(const tvcPluginServer* pServer, const Sign::tvsTrust* pTrust) : m_Outer(t_ScanTrust)
    {
        t_ScanTrust = tvsScanTrust{pServer, pTrust};
    }
    ~tvcScanTrust() { t_ScanTrust = m_Outer; }

    tvcScanTrust(const tvcScanTrust&) = delete;
    tvcScanTrust& operator=(const tvcScanTrust&) = delete;

private:
    const tvsScanTrust m_Outer;
};

// Where the thread's outermost call that may release modules (UnloadPlugin, UnloadAllPlugins,
// Refresh, the destructor) returns to, while it runs: when that lies in a module being released,
// the module's own code asked for it from a thread the server cannot see leaving that code.
thread_local const void* t_pReleaseCaller = nullptr;
// The module that return address lies in, found at the first release of that call (null: none),
// so that unloading many modules walks the loader's list once, not once per module. The module
// it names is never released during the call, so nothing else can be mapped at its place.
thread_local const void* t_pReleaseHolder = nullptr;
thread_local bool t_bReleaseHolderKnown = false;

class tvcReleaseCaller {
public:
    explicit tvcReleaseCaller(const void* pReturnAddress) : m_bOutermost(t_pReleaseCaller == nullptr)
    {
        if (m_bOutermost) {
            t_pReleaseCaller = pReturnAddress;
            t_bReleaseHolderKnown = false;
        }
    }
    ~tvcReleaseCaller()
    {
        if (m_bOutermost) {
            t_pReleaseCaller = nullptr;
            t_pReleaseHolder = nullptr;
            t_bReleaseHolderKnown = false;
        }
    }

    tvcReleaseCaller(const tvcReleaseCaller&) = delete;
    tvcReleaseCaller& operator=(const tvcReleaseCaller&) = delete;

private:
    const bool m_bOutermost;
};

// true when the return address of the thread's outermost release call lies in hModule.
bool ReleaseCallerIn(void* hModule)
{
    if (!t_bReleaseHolderKnown) {
        t_pReleaseHolder = Platform::ModuleHolding(t_pReleaseCaller);
        t_bReleaseHolderKnown = true;
    }
    return Platform::ModuleIsHolder(hModule, t_pReleaseHolder);
}

// The server's lock for one run. When the object is a tvcPluginServer itself, its Lock and
// Unlock are the library's own and are taken inline, without the virtual dispatch or a call; an
// object of a derived class, which may override them, gets its own through the virtual call.
class tvcServerLock {
public:
    explicit tvcServerLock(tvcPluginServer& server)
        : m_Server(server), m_bOwn(&typeid(server) == &typeid(tvcPluginServer))
    {
        if (m_bOwn)
            tvcMutexAccess::Lock(m_Server);
        else
            m_Server.Lock();
    }
    ~tvcServerLock()
    {
        if (m_bOwn)
            tvcMutexAccess::Unlock(m_Server);
        else
            m_Server.Unlock();
    }

    tvcServerLock(const tvcServerLock&) = delete;
    tvcServerLock& operator=(const tvcServerLock&) = delete;

private:
    tvcPluginServer& m_Server;
    const bool m_bOwn;
};

// The entry points of a module, as Open resolves them.
struct tvsOpened {
    void* hModule = nullptr;
    void* entries[4] = {};
};

// Loads the module the gate let through and resolves its entry points; false with the reason.
bool Open(const std::string& strFile, const Platform::ModuleInspection& inspected, tvsOpened& opened,
          std::string& strReason)
{
    // Said before the loader runs the module's constructors: should one of them kill the
    // process, the last line names its file.
    if (Gate::DebugSwitchOn())
        DebugLine(strFile, "loading", std::string());
    void* const hModule = Platform::ModuleLoad(strFile, inspected, strReason);
    if (hModule == nullptr)
        return false;
    // Resolved once here, so that a run costs no symbol search, and only what the module itself
    // exports: the loader's search would also find an entry point of the same name in one of
    // its dependencies. One that does not lie in the module's own code refuses the module.
    for (int i = 0; i < 4; ++i) {
        const tvsEntryPoint& entry = g_aEntryPoints[i];
        void* const pEntry =
            (inspected.uExports & entry.uBit) != 0 ? Platform::ModuleSymbol(hModule, entry.pszName) : nullptr;
        if (pEntry != nullptr && !Platform::ModuleContainsCode(hModule, inspected, pEntry)) {
            Platform::ModuleRelease(hModule);
            strReason = Platform::Reason::EntryPointNotCode(entry.pszName);
            return false;
        }
        opened.entries[i] = pEntry;
    }
    opened.hModule = hModule;
    return true;
}

// The guard of the journal or the watcher for the file a load is about (tvcServerAccess), taken
// by the outermost load of this thread only: what a plug-in loads from its tovInitialize is no
// file of the guarded scan.
thread_local tvcLoadGuard* t_pLoadGuard = nullptr;

class tvcGuardScope {
public:
    tvcGuardScope() : m_pGuard(t_pLoadGuard) { t_pLoadGuard = nullptr; }
    ~tvcGuardScope()
    {
        if (m_pFile != nullptr)
            m_pGuard->Done(*m_pFile);
        t_pLoadGuard = m_pGuard;
    }
    tvcGuardScope(const tvcGuardScope&) = delete;
    tvcGuardScope& operator=(const tvcGuardScope&) = delete;

    // false, with the reason, when the guard keeps the file out. strFile lives as long as the scope.
    bool Admit(const std::string& strFile, const Platform::ModuleInspection& inspected, std::string& strReason)
    {
        if (m_pGuard == nullptr)
            return true;
        if (!m_pGuard->AdmitInspected(strFile, inspected, strReason))
            return false;
        m_pFile = &strFile;
        return true;
    }
    // Whether the guard wants the record copied while it still guards the file.
    bool WantsRecord() const { return m_pGuard != nullptr && m_pGuard->GuardsRecord(); }

private:
    tvcLoadGuard* const m_pGuard;
    const std::string* m_pFile = nullptr; // the file admitted, which Done is told of
};

// The server's own copy of a plug-in's record; the empty record when there is none, or when
// copying it threw (a record whose strings are damaged: the note says so).
std::unique_ptr<tvcPluginInfo> CopyRecord(const tvcPluginInfo* pInfo, std::int32_t lIndex, const std::string& strFile)
{
    if (pInfo != nullptr) {
        try {
            return std::make_unique<tvcPluginInfo>(*pInfo);
        } catch (const std::exception& exception) {
            Note(strFile, tvvFailed, ThrowReason(Reason::kRecordCopy, exception.what()), lIndex);
        } catch (...) {
            Note(strFile, tvvFailed, ThrowReason(Reason::kRecordCopy, nullptr), lIndex);
        }
    }
    return std::make_unique<tvcPluginInfo>();
}

// The digest of a loaded record, as its record note's is made.
std::uint64_t RecordDigestOf(const tvcPluginInfo& info)
{
    tvcRecordDigest digest;
    for (const std::string& strText : {info.GetName(), info.GetVendor(), info.GetInfo(), info.GetDescription(),
                                       info.GetHomepage(), info.GetEmail(), info.GetUUID()})
        digest.AddText(strText.data(), strText.size());
    for (const std::int32_t lNumber : {info.GetMajorVersion(), info.GetMinorVersion(), info.GetBuildVersion()})
        digest.AddNumber(static_cast<std::uint32_t>(lNumber));
    digest.AddNumber(info.HasPublicArgs() ? 1u : 0u);
    return digest.Value();
}

// name "plFlip", vendor "Tarsel", version 1.0.3, API "TextExampleAPI".
std::string RecordFields(const tvcPluginInfo& info)
{
    return "name \"" + info.GetName() + "\", vendor \"" + info.GetVendor() + "\", version " +
           std::to_string(info.GetMajorVersion()) + "." + std::to_string(info.GetMinorVersion()) + "." +
           std::to_string(info.GetBuildVersion()) + ", API \"" + info.GetUUID() + "\"";
}

} // namespace

tvcPluginServer::tvcPluginServer() = default;

tvcPluginServer::~tvcPluginServer()
{
    const tvcReleaseCaller caller(__builtin_return_address(0));
    if (GetLoadedPlugins() > 0)
        UnloadAllPlugins(nullptr);
    // A server destroyed from inside one of its own plug-ins' calls keeps those modules: the
    // code that destroys it is still running in one of them. Its calls on the stack release
    // nothing when they return.
    if (tvsCallFrame* pOutermost = OutermostCall(this))
        pOutermost->bReleasesWait = false;
    else
        ReleaseDeferredModules();
    ForgetReport(this);
}

std::vector<tvsPluginNote> tvcPluginServer::GetLastReport() const
{
    const std::vector<tvsPluginNote>* pNotes = NotesOf(this);
    return pNotes != nullptr ? *pNotes : std::vector<tvsPluginNote>();
}

void tvcPluginServer::SetStrictPlugins(bool bStrict)
{
    tvcThreadLock lock(this, true);
    m_bStrictPlugins = bStrict;
}

bool tvcPluginServer::IsStrictPlugins()
{
    tvcThreadLock lock(this, true);
    return m_bStrictPlugins || Gate::StrictSwitchOn();
}

void tvcPluginServer::SetStaticRunTimes(bool bAllow)
{
    tvcThreadLock lock(this, true);
    m_bStaticRunTimes = bAllow;
}

bool tvcPluginServer::IsStaticRunTimes()
{
    tvcThreadLock lock(this, true);
    return m_bStaticRunTimes || Gate::StaticRunTimesSwitchOn();
}

bool tvcPluginServer::SetTrustedKeys(const std::vector<std::string>& vecPaths, std::string* pstrReason)
{
    std::shared_ptr<const Sign::tvcKeyRing> pKeys = Sign::tvcKeyRing::Read(vecPaths);
    if (pstrReason != nullptr)
        *pstrReason = pKeys->Problems();
    const bool bAll = pKeys->Problems().empty();
    tvcThreadLock lock(this, true);
    m_pTrustedKeys = std::move(pKeys);
    return bAll;
}

void tvcPluginServer::SetSignaturePolicy(tveSignaturePolicy ePolicy)
{
    tvcThreadLock lock(this, true);
    m_lSignaturePolicy = ePolicy;
}

tveSignaturePolicy tvcPluginServer::GetSignaturePolicy()
{
    tvcThreadLock lock(this, true);
    return Sign::TrustFor(m_lSignaturePolicy, nullptr).ePolicy;
}

std::string tvcPluginServer::GetLastReason() const
{
    const std::vector<tvsPluginNote>* pNotes = NotesOf(this);
    if (pNotes == nullptr)
        return std::string();
    for (auto it = pNotes->rbegin(); it != pNotes->rend(); ++it) {
        if (it->eVerdict == tvvRefused || it->eVerdict == tvvFailed)
            return it->strReason;
    }
    return std::string();
}

void tvcPluginServer::ReleaseModule(void* hModule)
{
    if (tvsCallFrame* pOutermost = OutermostCall(this)) {
        m_vecDeferredReleases.push_back(hModule);
        pOutermost->bReleasesWait = true;
    } else if (t_pReleaseCaller != nullptr && ReleaseCallerIn(hModule)) {
        // Asked by the module's own code outside its entry points, from a thread of its own:
        // the call returns into that code, and nothing tells when the thread has left it. The
        // module stays mapped for the rest of the process.
        return;
    } else {
        Platform::ModuleRelease(hModule);
    }
}

void tvcPluginServer::ReleaseDeferredModules()
{
    std::vector<void*> vecModules;
    vecModules.swap(m_vecDeferredReleases);
    for (void* hModule : vecModules)
        Platform::ModuleRelease(hModule);
}

std::string tvcPluginServer::FileOf(std::int32_t lIndex, const void* hModule)
{
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    return pPlugin != nullptr && pPlugin->hModule == hModule ? pPlugin->strFile : std::string();
}

const tvcPluginInfo* tvcPluginServer::FetchAndSaveInfo(std::int32_t lIndex)
{
    // The plug-in is asked every time (it may act on the call), but only its first answer
    // is kept; a missing tovGetInfo, a null answer or a throw count as the empty record.
    tvcCallDepth depth(*this); // the answer lives in the module: keep it mapped until copied
    tvsPlugin* pPlugin = FindPlugin(lIndex);
    void* const hModule = pPlugin->hModule;
    const tvcPluginInfo* pInfo = nullptr;
    if (const tovGetInfoFunc pfnGetInfo = pPlugin->pfnGetInfo) {
        CallEntryPoint(
            tovGetInfoName, lIndex, false,
            [&] {
                pInfo = pfnGetInfo();
                return true;
            },
            [&] { return FileOf(lIndex, hModule); });
        pPlugin = FindPlugin(lIndex);
        if (pPlugin == nullptr || pPlugin->hModule != hModule)
            return nullptr; // it unloaded itself while answering
    }
    if (!pPlugin->pSavedInfo) {
        pPlugin->pSavedInfo = CopyRecord(pInfo, lIndex, pPlugin->strFile);
        // After loading, the record the plug-in gives wins over what its note declared.
        const tvcPluginInfo& saved = *pPlugin->pSavedInfo;
        if (pPlugin->uNotedRecord != 0 && pInfo != nullptr && RecordDigestOf(saved) != pPlugin->uNotedRecord)
            Note(pPlugin->strFile, tvvLoaded, Reason::RecordNoteDiffers(RecordFields(saved)), lIndex);
        if (DebugOn())
            DebugRecord(pPlugin->strFile, pInfo != nullptr ? pPlugin->pSavedInfo.get() : nullptr);
    }
    return pPlugin->pSavedInfo.get();
}

std::int32_t tvcPluginServer::LoadModule(const std::string& strFile, const tvcPluginArgs* pArgs,
                                         eLoadOrder eOrder)
{
    const bool bRecordFirst = eOrder == kRecordThenInitialize;
    tvcGuardScope guard;
    // A scan of this server decided its trust once for all its files; a load of its own decides now.
    const Sign::tvsTrust* const pScanTrust = t_ScanTrust.pServer == this ? t_ScanTrust.pTrust : nullptr;
    const Sign::tvsTrust ownTrust =
        pScanTrust == nullptr ? Sign::TrustFor(m_lSignaturePolicy, m_pTrustedKeys) : Sign::tvsTrust();
    const Sign::tvsTrust& trust = pScanTrust != nullptr ? *pScanTrust : ownTrust;
    Gate::tvsVerdict verdict = Gate::Examine(strFile, m_bStrictPlugins, t_pScanWindow, &trust, m_bStaticRunTimes);
    // A scan never loads to find out: a library that is not a plug-in runs no code there.
    // LoadPlugin, asked for the file by name, loads it and keeps it.
    const bool bNotPlugin = verdict.eGate == Gate::kNotPlugin;
    if (!verdict.MayLoad() && !(bNotPlugin && bRecordFirst)) {
        Note(strFile, bNotPlugin ? tvvNotPlugin : tvvRefused, std::move(verdict.strReason));
        return bNotPlugin ? tvrNotPlugin : tvrRefused;
    }
    std::string strReason;
    tvsOpened opened;
    if (!guard.Admit(strFile, verdict.inspected, strReason) || !Open(strFile, verdict.inspected, opened, strReason)) {
        Note(strFile, tvvRefused, std::move(strReason));
        return tvrRefused;
    }
    tvsPlugin plugin;
    plugin.hModule = opened.hModule;
    plugin.pfnGetInfo = reinterpret_cast<tovGetInfoFunc>(opened.entries[tvxGetInfo]);
    plugin.pfnInitialize = reinterpret_cast<tovInitializeFunc>(opened.entries[tvxInitialize]);
    plugin.pfnRun = reinterpret_cast<tovRunFunc>(opened.entries[tvxRun]);
    plugin.pfnShutdown = reinterpret_cast<tovShutdownFunc>(opened.entries[tvxShutdown]);
    plugin.strFile = strFile;
    const tvsNoteContents& note = verdict.inspected.Note;
    plugin.uNotedRecord = note.bHasRecord ? note.uRecordDigest : 0;
    std::int32_t lIndex = -1;
    const std::int32_t lResult = Initialize(strFile, std::move(plugin), pArgs, bRecordFirst, verdict.strReason, lIndex);
    // A guarded file is done once its record is copied: a crash there is one of this file's.
    if (lIndex >= 0 && guard.WantsRecord())
        FetchAndSaveInfo(lIndex);
    return lResult;
}

std::int32_t tvcPluginServer::Initialize(const std::string& strFile, tvsPlugin&& plugin,
                                         const tvcPluginArgs* pArgs, bool bRecordFirst,
                                         const std::string& strRemark, std::int32_t& lIndex)
{
    const tovInitializeFunc pfnInitialize = plugin.pfnInitialize;
    // The index it has (recorded first) or is meant to get; notes made during tovInitialize carry it.
    lIndex = static_cast<std::int32_t>(m_Registry.Count());
    if (bRecordFirst)
        m_Registry.Append(std::move(plugin));
    if (pfnInitialize == nullptr) {
        if (!bRecordFirst) {
            // The loader found no tovInitialize where the file shows one: nothing is kept.
            Platform::ModuleRelease(plugin.hModule);
            lIndex = -1;
        }
        Note(strFile, tvvNotPlugin, Reason::kNotPlugin, lIndex);
        return tvrNotPlugin;
    }
    const std::size_t notesBefore = NoteCount();
    bool bReady = false;
    {
        tvcCallDepth depth(*this);
        bReady = CallEntryPoint(
            tovInitializeName, lIndex, false, [&] { return pfnInitialize(pArgs); }, [&] { return strFile; });
    }
    if (!bRecordFirst) {
        // Recorded whatever it answered, under the next index as it is now: its tovInitialize
        // may have loaded or unloaded plug-ins of this server meanwhile.
        m_Registry.Append(std::move(plugin));
        lIndex = static_cast<std::int32_t>(m_Registry.Count() - 1);
    }
    if (NoteCount() == notesBefore)
        Note(strFile, bReady ? tvvLoaded : tvvDeclined, LoadedReason(strRemark, bReady), lIndex);
    return bReady ? tvrReady : tvrDeclined;
}

std::int32_t tvcPluginServer::LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    if (strPath.empty()) {
        Note(strPath, tvvRefused, Reason::kNoFile);
        return tvrRefused;
    }
    return LoadModule(Platform::PathForLoading(strPath), ArgsOrDefault(pArgs), kRecordThenInitialize);
}

tvcPluginInfo tvcPluginServer::GetPluginInfo(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    if (FindPlugin(lIndex) == nullptr)
        return tvcPluginInfo();
    tvcCallDepth depth(*this);
    const tvcPluginInfo* pSaved = FetchAndSaveInfo(lIndex);
    return pSaved != nullptr ? *pSaved : tvcPluginInfo();
}

// Out of the run's way: the run itself only catches.
TOV_COLD bool tvcPluginServer::tvcCallDepth::RunThrew(tvcPluginServer& server, std::int32_t lIndex,
                                                       const void* hModule)
{
    const char* pszWhat = nullptr;
    try {
        throw;
    } catch (const std::exception& exception) {
        pszWhat = exception.what();
        Note(server.FileOf(lIndex, hModule), tvvFailed, ThrowReason(tovRunName, pszWhat), lIndex);
    } catch (...) {
        Note(server.FileOf(lIndex, hModule), tvvFailed, ThrowReason(tovRunName, nullptr), lIndex);
    }
    return false;
}

// The one call made often enough for every instruction to show. The thread's report is opened
// (when this is its outermost call) before the lock is taken, so that the section other threads
// wait for is short; the call frame, which only a nested call or a throw reads, is one store
// into the same thread storage (it marks the report open too). No stack protector: nothing here is
// an array, and the frame whose address is taken holds only pointers.
TOV_NO_STACK_PROTECTOR bool tvcPluginServer::RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs)
{
    tvsThreadReport& report = t_Report;
    if (report.lDepth == 0 && report.pInnermostCall == nullptr) {
        report.pServer = this;
        report.bStale = true;
    }
    const tvcServerLock lock(*this);
    // An index in range is below the count as an unsigned number too; a negative one is not.
    if (static_cast<std::uint32_t>(lIndex) >= m_Registry.Count())
        return false;
    const tvsPlugin& plugin = m_Registry[static_cast<std::uint32_t>(lIndex)];
    const tovRunFunc pfnRun = plugin.pfnRun;
    if (pfnRun == nullptr)
        return false;
    void* const hModule = plugin.hModule;
    pArgs = ArgsOrDefault(pArgs);
    // The frame alone marks the call: a nested call, or the note of a throw, finds the report
    // open by it.
    tvsCallFrame frame{this, report.pInnermostCall, false};
    report.pInnermostCall = &frame;
    bool bResult;
    // The plug-in may unload itself: nothing of its entry is touched after the call.
    try {
        bResult = pfnRun(pArgs);
    } catch (...) {
        bResult = tvcCallDepth::RunThrew(*this, lIndex, hModule);
    }
    report.pInnermostCall = frame.pOuter;
    if (frame.bReleasesWait)
        ReleaseDeferredModules();
    return bResult;
}

bool tvcPluginServer::UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs)
{
    const tvcReleaseCaller caller(__builtin_return_address(0));
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    tvsPlugin* pPlugin = FindPlugin(lIndex);
    if (pPlugin == nullptr)
        return false;
    void* const hModule = pPlugin->hModule;
    if (const tovShutdownFunc pfnShutdown = pPlugin->pfnShutdown) {
        tvcCallDepth depth(*this);
        pArgs = ArgsOrDefault(pArgs);
        CallEntryPoint(
            tovShutdownName, lIndex, true, [&] { return pfnShutdown(pArgs); },
            [&] { return FileOf(lIndex, hModule); });
        // Its shutdown may have unloaded it (or others) already.
        pPlugin = FindPlugin(lIndex);
        if (pPlugin == nullptr || pPlugin->hModule != hModule)
            return true;
    }
    if (DebugOn())
        DebugLine(pPlugin->strFile, "unloading", "index " + std::to_string(lIndex));
    // The plug-ins above move down by one, with their saved records.
    m_Registry.Remove(static_cast<std::size_t>(lIndex));
    ReleaseModule(hModule);
    return true;
}

std::int32_t tvcPluginServer::LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                             const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    pArgs = ArgsOrDefault(pArgs);
    Gate::tvsCandidates candidates = Gate::ListCandidates(strDirectory, strPattern, m_bStrictPlugins);
    const std::string& strFolder = candidates.strFolder;
    const std::vector<std::string>& vecNames = candidates.vecNames;
    if (strFolder.empty()) {
        Note(strDirectory, tvvRefused, std::move(candidates.strReason));
        return GetLoadedPlugins();
    }
    Platform::SetCurrentDirectory(strFolder);
    // The signature policy and keys are decided once for the scan, as the switches are. A large
    // signed folder's signatures are checked on a few threads from its end while the loads go
    // from its start, so that most loads find their file's check remembered.
    const Sign::tvsTrust trust = Sign::TrustFor(m_lSignaturePolicy, m_pTrustedKeys);
    Sign::tvcSignaturesAhead ahead(strFolder, vecNames, trust);
    const tvcScanTrust scanTrust(this, &trust);
    const Gate::tvcSwitchesOfScan switches;
    const tvcScanWindow window(strFolder);
    ReserveNotes(vecNames.size());
    // Room for every candidate before the first load: the registry moves nothing while the
    // loader makes its objects (refused, it grows as it goes).
    m_Registry.Reserve(vecNames.size());
    // Every path is built in one string, with room for the longest from the start: no file costs
    // a block of its own for its path between two loads (the notes and records keep copies).
    const std::string strPrefix = Platform::JoinPath(strFolder, std::string());
    std::size_t nLongest = 0;
    for (const std::string& strName : vecNames)
        nLongest = std::max(nLongest, strName.size());
    std::string strPath;
    strPath.reserve(strPrefix.size() + nLongest);
    for (std::size_t i = 0; i < vecNames.size(); ++i) {
        ahead.Reached(i);
        strPath.assign(strPrefix).append(vecNames[i]);
        LoadModule(strPath, pArgs, kInitializeThenRecord);
    }
    return static_cast<std::int32_t>(m_Registry.Count());
}

void tvcPluginServer::GetAllPluginInfos()
{
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    tvcCallDepth depth(*this);
    for (std::int32_t lIndex = 0; lIndex < static_cast<std::int32_t>(m_Registry.Count()); ++lIndex)
        FetchAndSaveInfo(lIndex);
}

std::int32_t tvcPluginServer::RunAllPlugins(const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    pArgs = ArgsOrDefault(pArgs);
    std::int32_t lSucceeded = 0;
    for (std::int32_t lIndex = 0; lIndex < GetLoadedPlugins(); ++lIndex) {
        if (RunPlugin(lIndex, pArgs))
            ++lSucceeded;
    }
    return lSucceeded;
}

void tvcPluginServer::UnloadAllPlugins(const tvcPluginArgs* pArgs)
{
    const tvcReleaseCaller caller(__builtin_return_address(0));
    tvcThreadLock lock(this, true);
    tvcReportScope report(this);
    const std::int32_t lCount = GetLoadedPlugins();
    for (std::int32_t i = 0; i < lCount; ++i)
        UnloadPlugin(0, pArgs);
    Clear();
}

std::int32_t tvcPluginServer::Refresh(const std::string& strDirectory, const std::string& strPattern,
                                      const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs)
{
    const tvcReleaseCaller caller(__builtin_return_address(0));
    tvcReportScope report(this);
    UnloadAllPlugins(pShutdownArgs);
    {
        // Another thread may use the server between the three steps. What it loaded meanwhile
        // is shut down and released like the rest: forgotten, it would stay mapped for good.
        tvcThreadLock lock(this, false);
        lock.Lock();
        if (GetLoadedPlugins() > 0)
            UnloadAllPlugins(pShutdownArgs);
        Clear();
        lock.Unlock();
    }
    return LoadAllPlugins(strDirectory, strPattern, pInitArgs);
}

namespace {

// The guard of the calling thread's next loads, for the time of one access call.
class tvcInstalledGuard {
public:
    explicit tvcInstalledGuard(tvcLoadGuard* pGuard) : m_pOuter(t_pLoadGuard) { t_pLoadGuard = pGuard; }
    ~tvcInstalledGuard() { t_pLoadGuard = m_pOuter; }
    tvcInstalledGuard(const tvcInstalledGuard&) = delete;
    tvcInstalledGuard& operator=(const tvcInstalledGuard&) = delete;

private:
    tvcLoadGuard* const m_pOuter;
};

} // namespace

std::int32_t tvcServerAccess::LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                             const std::string& strPattern, const tvcPluginArgs* pArgs,
                                             tvcLoadGuard* pGuard)
{
    const tvcInstalledGuard installed(pGuard);
    return server.tvcPluginServer::LoadAllPlugins(strDirectory, strPattern, pArgs);
}

std::int32_t tvcServerAccess::LoadPlugin(tvcPluginServer& server, const std::string& strPath,
                                         const tvcPluginArgs* pArgs, tvcLoadGuard* pGuard)
{
    const tvcInstalledGuard installed(pGuard);
    return server.tvcPluginServer::LoadPlugin(strPath, pArgs);
}

Sign::tvsTrust tvcServerAccess::Trust(tvcPluginServer& server)
{
    tvcThreadLock lock(&server, true);
    return Sign::TrustFor(server.m_lSignaturePolicy, server.m_pTrustedKeys);
}

std::int32_t tvcServerAccess::LoadAsScanned(tvcPluginServer& server, const std::string& strFile,
                                            const tvcPluginArgs* pArgs, tvcLoadGuard* pGuard)
{
    tvcThreadLock lock(&server, true);
    tvcReportScope report(&server);
    if (strFile.empty()) {
        Note(strFile, tvvRefused, Reason::kNoFile);
        return tvrRefused;
    }
    const tvcInstalledGuard installed(pGuard);
    return server.LoadModule(Platform::PathForLoading(strFile), server.ArgsOrDefault(pArgs),
                             tvcPluginServer::kInitializeThenRecord);
}

} // namespace TOV
