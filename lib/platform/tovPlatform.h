// The few operating-system services the portable library code needs, behind opaque handles.
// One implementation file per platform provides them; the build picks the file.
#ifndef TOV_PLATFORM_TOVPLATFORM_H
#define TOV_PLATFORM_TOVPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TOV {
namespace Platform {

// Recursive mutex, built inside caller-provided storage of at least storageSize bytes
// aligned to 16. Returns the handle, or null when the system refused it.
void* MutexCreate(void* pStorage, std::size_t storageSize);
// Releases every level the calling thread still holds, then destroys the mutex.
void MutexDestroy(void* hMutex);
void MutexLock(void* hMutex);
// 0 acquired, 16 timed out, 128 acquired from an owner that ended, -1 other failure.
std::int32_t MutexTryLock(void* hMutex, int milliseconds);
void MutexUnlock(void* hMutex);

// A module handle, or null when the loader refused the file.
void* ModuleLoad(const std::string& strPath);
// The address exported under pszName, or null.
void* ModuleSymbol(void* hModule, const char* pszName);
void ModuleRelease(void* hModule);

// Makes strDirectory the process's current directory; false when it cannot.
bool SetCurrentDirectory(const std::string& strDirectory);
// Names of the regular files (links followed) in the current directory that match the
// wildcard pattern (* any run, ? one character, whole name, case-sensitive), ascending.
std::vector<std::string> ListMatchingFiles(const std::string& strPattern);
// The path by which the loader reaches strName in the current directory.
std::string PathInCurrentDirectory(const std::string& strName);

struct SystemTime {
    int year;
    int month;     // 1-12
    int dayOfWeek; // 0 = Sunday
    int day;       // 1-31
    int hour;
    int minute;
    int second;
    int milliseconds;
};
SystemTime CurrentUtcTime();

void SleepMilliseconds(int milliseconds);

} // namespace Platform
} // namespace TOV

#endif
