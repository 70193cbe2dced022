// CListBoxDelegate: the style draws the entry's background and focus, the delegate its text.
#include "CListBoxDelegate.h"

#include <cmath>

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

namespace {

// Paints list entries in two passes and reports their size. The style first draws an entry with
// its text removed, then the delegate draws the text itself, so tabs land on the delegate's own
// stops. Measuring and drawing share one set of text options and one margin; change either for one
// side only and the widths no longer match what is painted.
QTextOption TextOption(qreal rTabStop)
{
    QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTabStopDistance(rTabStop);
    return textOption;
}

} // namespace

CListBoxDelegate::CListBoxDelegate(qreal rTabStop, tveOverflow eOverflow, QObject* pParent)
    : QStyledItemDelegate(pParent), m_rTabStop(rTabStop), m_eOverflow(eOverflow)
{
}

// Lays the text out as a single unwrapped line and returns its natural width, fractions included.
qreal CListBoxDelegate::TextWidth(const QString& strText, const QFont& font) const
{
    QTextLayout layout(strText, font);
    layout.setTextOption(TextOption(m_rTabStop));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal rWidth = 0;
    if (line.isValid()) {
        // Asking for as many columns as the text has characters keeps the whole text on this line
        // without a pixel width.
        line.setNumColumns(static_cast<int>(strText.size()));
        rWidth = line.naturalTextWidth();
    }
    layout.endLayout();
    return rWidth;
}

// Space left on each side of the text: a focus frame margin of 2 gives 3.
int CListBoxDelegate::TextMargin(const QStyleOptionViewItem& option) const
{
    const QWidget* pWidget = option.widget;
    const QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
    return pStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, pWidget) + 1;
}

void CListBoxDelegate::paint(QPainter* pPainter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString strText = opt.text;
    // With the text left in, the style would draw it too, beneath the delegate's.
    opt.text.clear();
    const QWidget* pWidget = opt.widget;
    QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
    pStyle->drawControl(QStyle::CE_ItemViewItem, &opt, pPainter, pWidget);

    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette::ColorRole role =
        (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    const int nMargin = TextMargin(opt);
    const QRect textRect = opt.rect.adjusted(nMargin, 0, -nMargin, 0);
    if (m_eOverflow == tvoElide && TextWidth(strText, opt.font) > textRect.width())
        strText = QFontMetrics(opt.font).elidedText(strText, Qt::ElideRight, textRect.width());

    // The view's painter goes on to other entries, so font and pen are put back.
    pPainter->save();
    pPainter->setFont(opt.font);
    pPainter->setPen(opt.palette.color(group, role));
    pPainter->drawText(QRectF(textRect), strText, TextOption(m_rTabStop));
    pPainter->restore();
}

QSize CListBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(QFontMetrics(opt.font).height());
    // Rounded up so that no fraction is cut off: a text of 57.2 with margin 3 asks for 58 + 6 =
    // 64. When eliding, the base class's width stands.
    if (m_eOverflow == tvoScroll)
        size.setWidth(static_cast<int>(std::ceil(TextWidth(opt.text, opt.font))) + 2 * TextMargin(opt));
    return size;
}
