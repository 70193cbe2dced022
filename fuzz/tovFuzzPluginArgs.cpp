// Fuzz target: a tvcPluginArgs driven through random sequences of its operations and compared,
// step by step, with what its header promises (a dense list of borrowed pointers).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <tov/tvcPluginArgs.h>

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

// Indices from the interesting edges and from anywhere.
std::int32_t PickIndex(FuzzedDataProvider& data, std::size_t count)
{
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return data.ConsumeIntegralInRange<std::int32_t>(-2, static_cast<std::int32_t>(count) + 1);
    case 1:
        return INT32_MIN + data.ConsumeIntegralInRange(0, 1);
    case 2:
        return INT32_MAX - data.ConsumeIntegralInRange(0, 1);
    default:
        return data.ConsumeIntegral<std::int32_t>();
    }
}

void CheckSame(const TOV::tvcPluginArgs& args, const std::vector<void*>& model)
{
    Check(args.GetCount() == static_cast<std::int32_t>(model.size()));
    for (std::size_t i = 0; i < model.size(); ++i) {
        void* p = reinterpret_cast<void*>(0x1);
        Check(args.GetArg(static_cast<std::int32_t>(i), &p) == static_cast<std::int32_t>(i) && p == model[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    FuzzedDataProvider data(pData, size);
    int aTargets[4] = {};
    void* const apPointers[5] = {nullptr, &aTargets[0], &aTargets[1], &aTargets[2], &aTargets[3]};
    TOV::tvcPluginArgs args;
    std::vector<void*> model;
    while (data.remaining_bytes() > 0) {
        void* const p = apPointers[data.ConsumeIntegralInRange(0, 4)];
        switch (data.ConsumeIntegralInRange(0, 5)) {
        case 0: { // SetArg(index, p): -1 for a negative index or null; appends above the count
            const std::int32_t lIndex = PickIndex(data, model.size());
            const auto lCount = static_cast<std::int32_t>(model.size());
            std::int32_t lExpected = -1;
            if (lIndex >= 0 && p != nullptr) {
                lExpected = lIndex >= lCount ? lCount : lIndex;
                if (lIndex >= lCount)
                    model.push_back(p);
            }
            Check(args.SetArg(lIndex, p) == lExpected);
            break;
        }
        case 1: // SetArg(p) appends, null included
            Check(args.SetArg(p) == static_cast<std::int32_t>(model.size()));
            model.push_back(p);
            break;
        case 2: { // GetArg outside the list: -1 and the variable untouched
            const std::int32_t lIndex = PickIndex(data, model.size());
            void* pOut = reinterpret_cast<void*>(0x1);
            const bool bInside = lIndex >= 0 && static_cast<std::size_t>(lIndex) < model.size();
            Check(args.GetArg(lIndex, &pOut) == (bInside ? lIndex : -1));
            Check(pOut == (bInside ? model[static_cast<std::size_t>(lIndex)] : reinterpret_cast<void*>(0x1)));
            break;
        }
        case 3: // Clear gives the count it removed
            Check(args.Clear() == static_cast<std::int32_t>(model.size()));
            model.clear();
            break;
        case 4: { // a copy holds the same pointers and is independent afterwards
            TOV::tvcPluginArgs copy(args);
            CheckSame(copy, model);
            copy.SetArg(&aTargets[0]);
            Check(args.GetCount() == static_cast<std::int32_t>(model.size()));
            break;
        }
        default:
            CheckSame(args, model);
            break;
        }
    }
    CheckSame(args, model);
    return 0;
}
