// CListBoxDelegate: paints list entries one font line high, expanding tabs to fixed stops.
#ifndef TOV_CLISTBOXDELEGATE_H
#define TOV_CLISTBOXDELEGATE_H

#include <QStyledItemDelegate>

// Item views elide and wrap texts and expand tabs to stops of their own; the workbench's
// lists show "Label:\t\tvalue" lines whose values must line up, as in a classic list box.
class CListBoxDelegate : public QStyledItemDelegate {
public:
    // rTabStop: the distance between two tab stops in pixels.
    CListBoxDelegate(qreal rTabStop, QObject* pParent);

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    qreal m_rTabStop;
};

#endif
