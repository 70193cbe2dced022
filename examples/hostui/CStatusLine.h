// CStatusLine: the line at the bottom of a host's dialog that says what the last command did.
#ifndef TOV_CSTATUSLINE_H
#define TOV_CSTATUSLINE_H

#include <QLabel>
#include <QString>
#include <QStringList>

// One line of plain text, never modal and never taking the focus. A message wider than the
// line goes on in a second line, and what does not fit there either is cut with an ellipsis;
// its tooltip holds the whole message and, below it, the details (one line each, say every file
// a scan considered), and its Copy command copies both.
class CStatusLine : public QLabel {
    Q_OBJECT

public:
    explicit CStatusLine(QWidget* pParent);

    void SetStatus(const QString& strMessage, const QStringList& lstDetails = QStringList());
    const QString& GetMessage() const { return m_strMessage; }
    const QStringList& GetDetails() const { return m_lstDetails; }
    // The message and then the details, one per line: what Copy puts on the clipboard.
    QString GetFullText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void ShowMessage();

    QString m_strMessage;
    QStringList m_lstDetails;
    int m_nLines = 1; // what the message takes at the current width: 1 or 2
};

#endif
