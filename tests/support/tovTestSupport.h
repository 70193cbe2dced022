// The few system services the tests need beside the library's own: whether a module is still
// in the process, standard output or error caught in a file, and the pauses a plug-in asks for. One
// implementation file per platform, as in the library.
#ifndef TOV_TESTS_TOVTESTSUPPORT_H
#define TOV_TESTS_TOVTESTSUPPORT_H

#include <cstdio>
#include <string>

namespace TOV {
namespace Test {

// true while the module file at strPath is loaded in this process.
bool IsModuleLoaded(const std::string& strPath);

// Sets the environment variable strName for this process and the children it starts; an empty
// strValue removes it.
void SetEnvironment(const std::string& strName, const std::string& strValue);

// A probe without its sandbox while it lives (TOV_PROBE_SANDBOX=0), for the fixtures that mark
// each start of their code in a file, which the sandbox would stop.
class tvcNoProbeSandbox {
public:
    tvcNoProbeSandbox() { SetEnvironment("TOV_PROBE_SANDBOX", "0"); }
    ~tvcNoProbeSandbox() { SetEnvironment("TOV_PROBE_SANDBOX", ""); }
    tvcNoProbeSandbox(const tvcNoProbeSandbox&) = delete;
    tvcNoProbeSandbox& operator=(const tvcNoProbeSandbox&) = delete;
};

// Sends the descriptor of pStream (stdout or stderr) into a temporary file while it lives,
// for what plug-ins print and the library's debug lines. Read takes what has reached the file
// without flushing the C library's buffer of the stream, so it sees only what was flushed
// (stderr has none).
class tvcStreamCapture {
public:
    explicit tvcStreamCapture(std::FILE* pStream);
    ~tvcStreamCapture();
    tvcStreamCapture(const tvcStreamCapture&) = delete;
    tvcStreamCapture& operator=(const tvcStreamCapture&) = delete;

    bool IsActive() const { return m_bActive; }
    std::string Read() const;

private:
    std::FILE* m_pStream;
    int m_fdStream;
    std::FILE* m_pFile = nullptr;
    int m_fdSaved = -1;
    bool m_bActive = false;
};

// Counts the pauses that modules of this process ask the system for while counting is on,
// where the platform lets a test program see them; PausesAreCounted tells whether it does.
bool PausesAreCounted();
void StartCountingPauses();
// The pauses since StartCountingPauses, and the longest of them in nanoseconds.
int StopCountingPauses(long long& llLongestNs);

} // namespace Test
} // namespace TOV

#endif
