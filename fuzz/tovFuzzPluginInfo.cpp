// Fuzz target: a tvcPluginInfo filled, described, copied, assigned and cleared in random order,
// and compared after every step with what its header promises.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <tov/tvcPluginInfo.h>

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

// What a record should hold: seven texts, three versions, the flag and one map of descriptions
// per entry point (initialise, run, shut down).
struct tvsExpected {
    std::array<std::string, 7> aTexts;
    std::int32_t alVersions[3] = {-1, -1, -1};
    bool bHasPublicArgs = false;
    std::array<std::map<std::int32_t, std::string>, 3> aMaps;

    // Initialise and shut down have their own descriptions; every other value means tovRun.
    std::map<std::int32_t, std::string>& Map(std::int32_t lFunction)
    {
        return aMaps[lFunction == TOV::tvfInitialize ? 0 : lFunction == TOV::tvfShutdown ? 2 : 1];
    }
};

// A plug-in's own record, as a module's scaffold fills it.
class tvcFuzzedInfo : public TOV::tvcPluginInfo {
public:
    void SetText(std::size_t i, const std::string& str)
    {
        std::string* const apFields[7] = {&m_strName,     &m_strVendor, &m_strInfo, &m_strDescription,
                                          &m_strHomepage, &m_strEmail,  &m_strUUID};
        *apFields[i] = str;
    }
    void SetNumbers(std::int32_t lMajor, std::int32_t lMinor, std::int32_t lBuild, bool bFlag)
    {
        m_lMajorVersion = lMajor;
        m_lMinorVersion = lMinor;
        m_lBuildVersion = lBuild;
        m_bHasPublicArgs = bFlag;
    }
};

void CheckHolds(TOV::tvcPluginInfo& info, tvsExpected& expected, FuzzedDataProvider& data)
{
    const std::string aTexts[7] = {info.GetName(),        info.GetVendor(),   info.GetInfo(),
                                   info.GetDescription(), info.GetHomepage(), info.GetEmail(),
                                   info.GetUUID()};
    for (std::size_t i = 0; i < 7; ++i)
        Check(aTexts[i] == expected.aTexts[i]);
    Check(info.GetMajorVersion() == expected.alVersions[0] &&
          info.GetMinorVersion() == expected.alVersions[1] &&
          info.GetBuildVersion() == expected.alVersions[2] &&
          info.HasPublicArgs() == expected.bHasPublicArgs);
    const std::int32_t alFunctions[4] = {TOV::tvfInitialize, TOV::tvfRun, TOV::tvfShutdown,
                                         data.ConsumeIntegral<std::int32_t>()};
    for (const std::int32_t lFunction : alFunctions) {
        const auto eFunction = static_cast<TOV::tveFunction>(lFunction);
        const bool bKnown = lFunction >= TOV::tvfInitialize && lFunction <= TOV::tvfShutdown;
        const std::map<std::int32_t, std::string>& map = expected.Map(lFunction);
        // An unknown entry point counts nothing, yet its look-ups read the tovRun descriptions.
        Check(info.GetArgCount(eFunction) == (bKnown ? static_cast<std::int32_t>(map.size()) : 0));
        const std::int32_t lProbe =
            data.ConsumeIntegralInRange<std::int32_t>(-1, static_cast<std::int32_t>(map.size()));
        for (const std::int32_t lIndex : {lProbe, data.ConsumeIntegral<std::int32_t>()}) {
            const auto it = map.find(lIndex);
            if (it == map.end()) {
                Check(info.GetArgName(eFunction, lIndex).empty() &&
                      info.GetArgDescription(eFunction, lIndex).empty());
                continue;
            }
            const std::size_t separator = it->second.find(';');
            Check(info.GetArgName(eFunction, lIndex) == it->second.substr(0, separator));
            Check(info.GetArgDescription(eFunction, lIndex) ==
                  (separator == std::string::npos ? std::string() : it->second.substr(separator + 1)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    FuzzedDataProvider data(pData, size);
    tvcFuzzedInfo info;
    tvsExpected expected;
    CheckHolds(info, expected, data); // empty texts, versions -1, no descriptions
    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            const auto i = data.ConsumeIntegralInRange<std::size_t>(0, 6);
            expected.aTexts[i] = data.ConsumeRandomLengthString(64);
            info.SetText(i, expected.aTexts[i]);
            break;
        }
        case 1:
            for (std::int32_t& lVersion : expected.alVersions)
                lVersion = data.ConsumeIntegral<std::int32_t>();
            expected.bHasPublicArgs = data.ConsumeBool();
            info.SetNumbers(expected.alVersions[0], expected.alVersions[1], expected.alVersions[2],
                            expected.bHasPublicArgs);
            break;
        case 2: { // "name;description" under the next free number of the chosen entry point
            const std::int32_t lFunction =
                data.ConsumeBool() ? data.ConsumeIntegralInRange(0, 2) : data.ConsumeIntegral<std::int32_t>();
            const std::string strName = data.ConsumeRandomLengthString(32);
            const std::string strDescription = data.ConsumeRandomLengthString(32);
            std::map<std::int32_t, std::string>& map = expected.Map(lFunction);
            map.emplace(static_cast<std::int32_t>(map.size()), strName + ";" + strDescription);
            Check(info.AddArgInfo(static_cast<TOV::tveFunction>(lFunction), strName, strDescription));
            break;
        }
        case 3: // versions and flag back to their defaults, descriptions gone, texts kept
            info.Clear();
            expected.alVersions[0] = expected.alVersions[1] = expected.alVersions[2] = -1;
            expected.bHasPublicArgs = false;
            for (auto& map : expected.aMaps)
                map.clear();
            break;
        case 4: { // a copy holds everything
            TOV::tvcPluginInfo copy(info);
            CheckHolds(copy, expected, data);
            break;
        }
        default: { // an assignment replaces everything and hands out a further copy
            tvcFuzzedInfo target;
            target.SetText(0, "overwritten");
            target.SetNumbers(7, 8, 9, true);
            target.AddArgInfo(TOV::tvfShutdown, "szOld", "Replaced");
            TOV::tvcPluginInfo& rTarget = target;
            TOV::tvcPluginInfo result = (rTarget = static_cast<const TOV::tvcPluginInfo&>(info));
            CheckHolds(target, expected, data);
            CheckHolds(result, expected, data);
            break;
        }
        }
    }
    CheckHolds(info, expected, data);
    return 0;
}
