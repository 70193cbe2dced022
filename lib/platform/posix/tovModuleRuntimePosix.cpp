// Linked into every plug-in module only: lets the module's own C++ run time give back its
// memory when the module is released.
//
// A module carries a static copy of libstdc++, whose emergency exception pool (about 70 KiB)
// is allocated at load and otherwise never freed: every load and release of a module would
// leak one pool. libstdc++ offers __gnu_cxx::__freeres for exactly this clean-up.

namespace __gnu_cxx {
void __freeres();
} // namespace __gnu_cxx

namespace {

__attribute__((destructor)) void ReleaseRuntimePools()
{
    __gnu_cxx::__freeres();
}

} // namespace

// Referenced by the link options of the plug-in copy, so that this object is always linked in.
extern "C" void tovModuleRuntimeAnchor() {}
