// A further folder in which the modules that this thread loads find the libraries they need:
// the watcher's private copy of a plug-in finds its neighbours in the folder it was copied from.
#ifndef TOV_PLATFORM_TOVMODULESEARCHFOLDER_H
#define TOV_PLATFORM_TOVMODULESEARCHFOLDER_H

#include <string>

namespace TOV {
namespace Platform {

// For as long as it lives, and on the thread that made it only. Windows searches the folder
// after the module's own (AddDllDirectory, taken back at the end); on POSIX systems a module
// names its own search path ($ORIGIN, RUNPATH) and nothing is added.
class tvcModuleSearchFolder {
public:
    explicit tvcModuleSearchFolder(const std::string& strFolder);
    ~tvcModuleSearchFolder();

    tvcModuleSearchFolder(const tvcModuleSearchFolder&) = delete;
    tvcModuleSearchFolder& operator=(const tvcModuleSearchFolder&) = delete;

    // The folder that a load on this thread searches besides the usual ones, or null.
    static const std::string* Current();

private:
    void* m_pCookie = nullptr;
    const std::string* m_pPrevious = nullptr;
    std::string m_strFolder;
};

} // namespace Platform
} // namespace TOV

#endif
