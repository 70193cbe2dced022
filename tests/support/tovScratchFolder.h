// A fresh empty folder for one test, removed again with everything in it.
#ifndef TOV_TESTS_TOVSCRATCHFOLDER_H
#define TOV_TESTS_TOVSCRATCHFOLDER_H

#include <filesystem>
#include <string>
#include <vector>

namespace TOV {
namespace Test {

// Made in the system's temporary folder under a name no other folder there has (strStem plus a
// number); the destructor first puts back the current directory the constructor found, as a
// scan changes it and Windows cannot remove a folder that is some process's current one.
class tvcScratchFolder {
public:
    explicit tvcScratchFolder(const std::string& strStem = "tovTest");
    ~tvcScratchFolder();
    tvcScratchFolder(const tvcScratchFolder&) = delete;
    tvcScratchFolder& operator=(const tvcScratchFolder&) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path& Path() const { return m_path; }
    // strName (UTF-8, with "/" between folders) inside the folder; empty for a name the
    // platform cannot hold.
    std::filesystem::path File(const std::string& strName) const;
    // A copy of strFrom as strName, its folders made first: its path, empty when it cannot be
    // made.
    std::filesystem::path Copy(const std::string& strFrom, const std::string& strName) const;
    // strName with exactly the bytes of strContent, its folders made first: its path, empty
    // when it cannot be written.
    std::filesystem::path Write(const std::string& strName, const std::string& strContent) const;

private:
    std::filesystem::path m_path;
    std::filesystem::path m_pathSaved;
};

// The bytes of the file at strPath, empty when it cannot be read.
std::vector<unsigned char> ReadBytes(const std::string& strPath);
// Writes bytes as the whole file at strPath; false when it cannot be written.
bool WriteBytes(const std::string& strPath, const std::vector<unsigned char>& bytes);

} // namespace Test
} // namespace TOV

#endif
