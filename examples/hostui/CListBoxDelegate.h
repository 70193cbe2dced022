// CListBoxDelegate: paints list entries one font line high, expanding tabs to fixed stops.
#ifndef TOV_CLISTBOXDELEGATE_H
#define TOV_CLISTBOXDELEGATE_H

#include <QStyledItemDelegate>

// Item views elide and wrap texts and expand tabs to stops of their own; the hosts' lists show
// "Label:\tvalue" lines whose values must line up, as in a classic list box.
class CListBoxDelegate : public QStyledItemDelegate {
public:
    // What happens to an entry wider than its list.
    enum tveOverflow {
        tvoScroll, // the entry asks for its whole width, so the list can scroll to the rest
        tvoElide   // the entry is cut with an ellipsis at the list's edge
    };

    // rTabStop: the distance between two tab stops in pixels.
    CListBoxDelegate(qreal rTabStop, tveOverflow eOverflow, QObject* pParent);

    // Takes effect at the next painting; the caller updates the view.
    void SetTabStop(qreal rTabStop) { m_rTabStop = rTabStop; }
    qreal GetTabStop() const { return m_rTabStop; }

    // The width the text takes with its tabs expanded.
    qreal TextWidth(const QString& strText, const QFont& font) const;

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int TextMargin(const QStyleOptionViewItem& option) const;

    qreal m_rTabStop;
    tveOverflow m_eOverflow;
};

#endif
