// CThreadMessage: posted and sent messages from the workers to the dialog.
#include "CThreadMessage.h"

#include <utility>

#include <QCoreApplication>

CThreadMessage::CThreadMessage(QEvent::Type type, std::uint32_t wParam, std::string strText,
                               std::promise<void>* pHandled)
    : QEvent(type), m_wParam(wParam), m_strText(std::move(strText)), m_pHandled(pHandled)
{
}

CThreadMessage::~CThreadMessage()
{
    if (m_pHandled != nullptr)
        m_pHandled->set_value();
}

void CThreadMessage::Post(QObject* pReceiver, QEvent::Type type, std::uint32_t wParam, std::string strText)
{
    QCoreApplication::postEvent(pReceiver, new CThreadMessage(type, wParam, std::move(strText), nullptr));
}

void CThreadMessage::Send(QObject* pReceiver, QEvent::Type type, std::uint32_t wParam, std::string strText)
{
    // The notice goes through the same queue as the posted results, so the receiver sees it
    // after every result this sender posted before.
    std::promise<void> handled;
    std::future<void> done = handled.get_future();
    QCoreApplication::postEvent(pReceiver, new CThreadMessage(type, wParam, std::move(strText), &handled));
    done.wait();
}
