// UTF-8 inside the library, UTF-16 at the Win32 boundary: the conversions, file names folded to
// one case, and the system's own message for an error code. Shared by the Windows files of the
// platform layer only.
#ifndef TOV_PLATFORM_WINDOWS_TOVWIDETEXT_H
#define TOV_PLATFORM_WINDOWS_TOVWIDETEXT_H

#include <string>

namespace TOV {
namespace Platform {

// Invalid sequences become U+FFFD, so a conversion never fails.
std::wstring WideFromUtf8(const std::string& str);
std::string Utf8FromWide(const std::wstring& wstr);
// The text both sides of a comparison of file names are folded to: Windows file names ignore case.
std::string FoldedCase(const std::string& str);
// The system's text for a GetLastError code, in English where the system has it (else in the
// user's language), without the trailing line break and full stop; the code in figures when
// the system has no text for it. Its inserts ("%1") become strSubject.
std::string SystemMessage(unsigned long dwError, const std::string& strSubject = "the file");

} // namespace Platform
} // namespace TOV

#endif
