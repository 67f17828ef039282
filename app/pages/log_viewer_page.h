#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

class LogTextView;
class QLabel;
class QStackedWidget;

// The hidden log screen: the merged text of all log files (LoggerService::getAllLogContentUtf8),
// read when the page opens and again on refresh. Only the latest reading is shown; one still
// running when the page closes is dropped. UI thread only.
class LogViewerPage : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerPage(QWidget* parent = nullptr);

    bool isReading() const;
    LogTextView* textView() const { return text_; }

    using Reader = std::function<QCoro::Task<QByteArray>()>;  // UTF-8
    // Tests only: where readings come from (empty: the log service's merged reading).
    static void setReaderForTesting(Reader reader);

signals:
    // A reading finished and is on screen.
    void readingShown();

private:
    QCoro::Task<void> reload();

    quint64 reading_ = 0;  // the number of the current reading; older ones are dropped
    QStackedWidget* body_;
    QWidget* busy_;
    LogTextView* text_;
    QLabel* empty_;
};
