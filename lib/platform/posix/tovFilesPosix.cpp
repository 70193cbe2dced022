// POSIX folders and files of the platform layer: std::filesystem for paths, readdir for listings, the
// library's own matcher for the wildcards. Plain POSIX: nothing here needs glibc or Linux.
#include "../tovPlatform.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "../../tovWildcard.h"

namespace TOV {
namespace Platform {

namespace fs = std::filesystem;

std::string ResolveDirectory(const std::string& strDirectory, std::string& strReason)
{
    if (strDirectory.empty()) {
        strReason = "no folder was named";
        return std::string();
    }
    std::error_code ec;
    const fs::path pathResolved = fs::canonical(strDirectory, ec);
    if (ec) {
        strReason = ec.message();
        return std::string();
    }
    if (!fs::is_directory(pathResolved, ec)) {
        strReason = std::strerror(ENOTDIR);
        return std::string();
    }
    // Entering needs search permission; a folder that cannot be entered is not scanned.
    if (access(pathResolved.c_str(), X_OK | R_OK) != 0) {
        strReason = std::strerror(errno);
        return std::string();
    }
    return pathResolved.string();
}

bool SetCurrentDirectory(const std::string& strDirectory)
{
    return !strDirectory.empty() && chdir(strDirectory.c_str()) == 0;
}

std::vector<std::string> ListMatchingNames(const std::string& strDirectory, const std::string& strPattern)
{
    // readdir itself: a name costs no path object, only its own string when it matches.
    std::vector<std::string> names;
    DIR* const pDir = opendir(strDirectory.c_str());
    if (pDir == nullptr)
        return names;
    while (const dirent* pEntry = readdir(pDir)) {
        const char* const pszName = pEntry->d_name;
        if (std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0)
            continue;
        // Not fnmatch: "[", "]" and "\\" are characters of a name here, as on every platform.
        if (MatchesWildcard(pszName, strPattern))
            names.emplace_back(pszName);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinPath(const std::string& strDirectory, const std::string& strName)
{
    if (!strDirectory.empty() && strDirectory.back() == '/')
        return strDirectory + strName;
    return strDirectory + "/" + strName;
}

std::string PathForLoading(const std::string& strPath)
{
    // dlopen searches a name without a slash in the system's library path; here it always
    // names a file in the current directory.
    if (strPath.find('/') == std::string::npos)
        return "./" + strPath;
    return strPath;
}

} // namespace Platform
} // namespace TOV
