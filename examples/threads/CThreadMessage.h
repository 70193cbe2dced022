// CThreadMessage: a worker's message to the dialog, as a Qt event queued to the dialog's thread.
#ifndef THREADHOST_CTHREADMESSAGE_H
#define THREADHOST_CTHREADMESSAGE_H

#include <cstdint>
#include <future>
#include <string>

#include <QEvent>

class QObject;

// A run's result: thread number in the upper 16 bits of the first parameter, plug-in
// index in the lower 16, and the run's output text.
constexpr QEvent::Type WM_THREAD_RUNS = static_cast<QEvent::Type>(1025);
// A worker's end: the first parameter is its thread number; the text says why it ended when it
// was not stopped (empty then).
constexpr QEvent::Type WM_THREAD_ENDS = static_cast<QEvent::Type>(1026);

class CThreadMessage : public QEvent {
public:
    // Queues the message for pReceiver's thread and returns at once. The event owns its copy
    // of strText, so the text outlives whatever the sender does next.
    static void Post(QObject* pReceiver, QEvent::Type type, std::uint32_t wParam, std::string strText);
    // Queues the message and returns only once pReceiver has handled it, or once the event
    // was dropped unhandled (its receiver died). The receiver's thread must keep dispatching
    // events meanwhile, so this must never be called on that thread.
    static void Send(QObject* pReceiver, QEvent::Type type, std::uint32_t wParam,
                     std::string strText = std::string());

    // Releases a sender that waits in Send: Qt destroys a queued event right after its
    // handler returned, or when it discards the event unhandled.
    ~CThreadMessage() override;

    CThreadMessage(const CThreadMessage&) = delete;
    CThreadMessage& operator=(const CThreadMessage&) = delete;

    std::uint32_t GetWParam() const { return m_wParam; }
    const std::string& GetText() const { return m_strText; }

private:
    CThreadMessage(QEvent::Type type, std::uint32_t wParam, std::string strText,
                   std::promise<void>* pHandled);

    std::uint32_t m_wParam;
    std::string m_strText;
    std::promise<void>* m_pHandled; // the waiting sender's, or null for a posted message
};

#endif
