// tvcPrivateCopies: the private folder of the watcher's copies, and each copy in it.
#include "tvcPrivateCopies.h"

#include <filesystem>
#include <system_error>

#include "platform/tovPlatform.h"
#include "tovLoadReasons.h"

namespace TOV {

namespace fs = std::filesystem;

tvcPrivateCopies::~tvcPrivateCopies()
{
    if (m_strFolder.empty())
        return;
    std::error_code error;
    fs::remove_all(fs::u8path(m_strFolder), error);
}

bool tvcPrivateCopies::Prepare(std::string& strReason)
{
    if (m_strFolder.empty())
        m_strFolder = Platform::MakePrivateFolder(strReason);
    return !m_strFolder.empty();
}

std::string tvcPrivateCopies::Make(const std::string& strFile, const Platform::FileStamp& stamp,
                                   Platform::eCopyResult& eResult, std::string& strReason)
{
    // A folder of its own for every copy keeps the file's name, and no two builds share a path.
    const std::string strFolder = Platform::JoinPath(m_strFolder, std::to_string(++m_uCopies));
    std::error_code error;
    fs::create_directory(fs::u8path(strFolder), error);
    if (error) {
        eResult = Platform::kCopyFailed;
        strReason = Reason::NoPrivateCopy(error.message());
        return std::string();
    }
    const std::string strCopy = Platform::JoinPath(strFolder, fs::u8path(strFile).filename().u8string());
    eResult = Platform::CopyStableFile(strFile, stamp, strCopy, strReason);
    if (eResult != Platform::kCopied) {
        fs::remove_all(fs::u8path(strFolder), error);
        return std::string();
    }
    return strCopy;
}

void tvcPrivateCopies::Remove(const std::string& strPath)
{
    if (m_strFolder.empty() || strPath.compare(0, m_strFolder.size(), m_strFolder) != 0)
        return;
    // Where the system keeps a loaded module's file from being deleted, the copy stays until the
    // private folder is removed.
    std::error_code error;
    fs::remove_all(fs::u8path(strPath).parent_path(), error);
}

} // namespace TOV
