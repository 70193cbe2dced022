// tvcModuleSearchFolder on Windows: AddDllDirectory for the loads that ask for it
// (LOAD_LIBRARY_SEARCH_USER_DIRS, which ModuleLoad adds while one lives on its thread).
#include "../tovModuleSearchFolder.h"

#include <windows.h>

#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

thread_local const std::string* t_pCurrent = nullptr;

} // namespace

tvcModuleSearchFolder::tvcModuleSearchFolder(const std::string& strFolder)
    : m_pPrevious(t_pCurrent), m_strFolder(strFolder)
{
    m_pCookie = AddDllDirectory(WideFromUtf8(strFolder).c_str());
    if (m_pCookie != nullptr)
        t_pCurrent = &m_strFolder;
}

tvcModuleSearchFolder::~tvcModuleSearchFolder()
{
    if (m_pCookie == nullptr)
        return;
    RemoveDllDirectory(m_pCookie);
    t_pCurrent = m_pPrevious;
}

const std::string* tvcModuleSearchFolder::Current()
{
    return t_pCurrent;
}

} // namespace Platform
} // namespace TOV
