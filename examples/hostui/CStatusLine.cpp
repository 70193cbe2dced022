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
    // One line high, two for a message wider than the line; the width comes from the dialog.
    const QMargins margins = contentsMargins();
    return QSize(0, m_nLines * fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin() + 2);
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
    const int nWidth = std::max(contentsRect().width() - 2 * indent(), 0);
    // The first line only: the details have the tooltip.
    const QString strLine = m_strMessage.section(QLatin1Char('\n'), 0, 0);
    const QFontMetrics metrics = fontMetrics();
    int nLines = 1;
    if (nWidth == 0 || metrics.horizontalAdvance(strLine) <= nWidth) {
        setText(strLine);
    } else {
        // Broken at the last space that fits, the rest on a second line, cut there if need be.
        int nBreak = strLine.lastIndexOf(QLatin1Char(' '));
        while (nBreak > 0 && metrics.horizontalAdvance(strLine.left(nBreak)) > nWidth)
            nBreak = strLine.lastIndexOf(QLatin1Char(' '), nBreak - 1);
        if (nBreak <= 0) {
            setText(metrics.elidedText(strLine, Qt::ElideRight, nWidth));
        } else {
            nLines = 2;
            setText(strLine.left(nBreak) + QLatin1Char('\n') +
                    metrics.elidedText(strLine.mid(nBreak + 1), Qt::ElideRight, nWidth));
        }
    }
    if (nLines != m_nLines) {
        m_nLines = nLines;
        updateGeometry();
    }
}
