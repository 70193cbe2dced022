// tvcModuleSearchFolder on POSIX systems: nothing to add, a module names its own search path.
#include "../tovModuleSearchFolder.h"

namespace TOV {
namespace Platform {

tvcModuleSearchFolder::tvcModuleSearchFolder(const std::string& strFolder) : m_strFolder(strFolder) {}

tvcModuleSearchFolder::~tvcModuleSearchFolder()
{
    // Kept for the layout the Windows layer needs.
    (void)m_pCookie;
    (void)m_pPrevious;
}

const std::string* tvcModuleSearchFolder::Current()
{
    return nullptr;
}

} // namespace Platform
} // namespace TOV
