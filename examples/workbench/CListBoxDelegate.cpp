// CListBoxDelegate: the style draws the entry's background and focus, the delegate its text.
#include "CListBoxDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

CListBoxDelegate::CListBoxDelegate(qreal rTabStop, QObject* pParent)
    : QStyledItemDelegate(pParent), m_rTabStop(rTabStop)
{
}

// The text is taken out of the option before the style draws the entry, so the style paints only
// background, selection and focus. The text is then drawn on top, with this delegate's own tab
// stops.
void CListBoxDelegate::paint(QPainter* pPainter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString strText = opt.text;
    opt.text.clear();
    const QWidget* pWidget = opt.widget;
    QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
    pStyle->drawControl(QStyle::CE_ItemViewItem, &opt, pPainter, pWidget);

    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette::ColorRole role =
        (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    // The inset applies to both sides: with a focus margin of 2, the text starts 3 pixels from the
    // left edge and ends 3 from the right.
    const int nMargin = pStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, pWidget) + 1;

    QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTabStopDistance(m_rTabStop);
    // The view uses the same painter for its other entries, so font and pen must not leak out.
    pPainter->save();
    pPainter->setFont(opt.font);
    pPainter->setPen(opt.palette.color(group, role));
    pPainter->drawText(QRectF(opt.rect.adjusted(nMargin, 0, -nMargin, 0)), strText, textOption);
    pPainter->restore();
}

QSize CListBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The width stays the base class's; only the height is set to one font line.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(option.fontMetrics.height());
    return size;
}
