// A fresh empty folder for one test: std::filesystem on every platform.
#include "tovScratchFolder.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace TOV {
namespace Test {

namespace fs = std::filesystem;

tvcScratchFolder::tvcScratchFolder(const std::string& strStem)
{
    std::error_code error;
    m_pathSaved = fs::current_path(error);
    const fs::path pathTemp = fs::temp_directory_path(error);
    if (error)
        return;
    // A random start: process numbers are reused quickly (under Wine too), and two test
    // programs may run at once.
    std::mt19937 random(std::random_device{}());
    for (int nTries = 0; nTries < 100; ++nTries) {
        const fs::path path = pathTemp / fs::u8path(strStem + "-" + std::to_string(random()));
        if (fs::create_directory(path, error)) {
            m_path = path;
            return;
        }
    }
}

tvcScratchFolder::~tvcScratchFolder()
{
    std::error_code error;
    if (!m_pathSaved.empty())
        fs::current_path(m_pathSaved, error);
    if (!m_path.empty())
        fs::remove_all(m_path, error);
}

fs::path tvcScratchFolder::File(const std::string& strName) const
{
    try {
        return m_path / fs::u8path(strName);
    } catch (const std::exception&) {
        return fs::path(); // bytes that are no UTF-8 name no file on Windows
    }
}

namespace {

// The path of strName in folder with its folders made; empty for a name the platform cannot hold.
fs::path Prepared(const tvcScratchFolder& folder, const std::string& strName)
{
    const fs::path path = folder.File(strName);
    std::error_code error;
    if (!path.empty())
        fs::create_directories(path.parent_path(), error);
    return path;
}

} // namespace

fs::path tvcScratchFolder::Copy(const std::string& strFrom, const std::string& strName) const
{
    const fs::path pathTo = Prepared(*this, strName);
    std::error_code error;
    if (!pathTo.empty())
        fs::copy_file(fs::u8path(strFrom), pathTo, fs::copy_options::overwrite_existing, error);
    return pathTo.empty() || error ? fs::path() : pathTo;
}

fs::path tvcScratchFolder::Write(const std::string& strName, const std::string& strContent) const
{
    const fs::path pathTo = Prepared(*this, strName);
    if (pathTo.empty())
        return pathTo;
    std::ofstream file(pathTo, std::ios::binary);
    file.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
    file.close();
    return file.fail() ? fs::path() : pathTo;
}

std::vector<unsigned char> ReadBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& strPath, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace Test
} // namespace TOV
