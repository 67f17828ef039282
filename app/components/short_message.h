#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>

// The short message at the bottom of the window (a snack bar): one at a time, a newer one
// replaces the one shown. Shown over the top-level window of `anchor`.
class ShortMessage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { plain, success, error };
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // The message shown now in `anchor`'s window, or nullptr.
    static ShortMessage* current(const QWidget* anchor);
    static ShortMessage* show(QWidget* anchor, const QString& text, Kind kind = Kind::plain,
                              std::chrono::milliseconds duration = kDefaultDuration);

    // The whole text; at most kMaxLines of it are shown, the last one elided.
    QString text() const { return text_; }
    QStringList shownLines() const { return lines_; }
    static constexpr int kMaxLines = 4;
    Kind kind() const { return kind_; }
    QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShortMessage(QWidget* window, const QString& text, Kind kind);
    void place();

    QString text_;
    Kind kind_;
    QStringList lines_;
};
