// CStatusLine: a plain-text label that elides its message and keeps the rest in its tooltip.
#include "CStatusLine.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QResizeEvent>

#include "tovHostText.h"

CStatusLine::CStatusLine(QWidget* pParent) : QLabel(pParent)
{
    setObjectName(QStringLiteral("statusLine"));
    // File names and plug-in texts are shown as they are, never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    setMargin(0);
    setIndent(3);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* pCopy = new QAction(tr("&Copy"), this);
    pCopy->setObjectName(QStringLiteral("actionCopyStatus"));
    connect(pCopy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(GetFullText()); });
    addAction(pCopy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CStatusLine::SetStatus(const QString& strMessage, const QStringList& lstDetails)
{
    m_strMessage = strMessage;
    m_lstDetails = lstDetails;
    setToolTip(m_strMessage.isEmpty() ? QString() : tovHostUi::PlainToolTip(GetFullText()));
    ShowMessage();
}

QString CStatusLine::GetFullText() const
{
    QStringList lstLines{m_strMessage};
    lstLines << m_lstDetails;
    return lstLines.join(QLatin1Char('\n'));
}

QSize CStatusLine::minimumSizeHint() const
{
    // One line high whatever the message; the width comes from the dialog.
    const QMargins margins = contentsMargins();
    return QSize(0, fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin() + 2);
}

QSize CStatusLine::sizeHint() const
{
    return minimumSizeHint();
}

void CStatusLine::resizeEvent(QResizeEvent* pEvent)
{
    QLabel::resizeEvent(pEvent);
    ShowMessage();
}

void CStatusLine::ShowMessage()
{
    const int nWidth = contentsRect().width() - 2 * indent();
    // The first line only: the details have the tooltip.
    QString strLine = m_strMessage.section(QLatin1Char('\n'), 0, 0);
    setText(fontMetrics().elidedText(strLine, Qt::ElideRight, std::max(nWidth, 0)));
}
