#pragma once

#include <QWidget>

// A modal sheet at the bottom of a window: a dimmed layer covers the whole window and takes
// every click; a click on the layer outside the sheet, or Escape, closes it. The sheet deletes
// itself when closed. UI thread.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Shows `content` (the sheet takes ownership) over `anchor`'s window.
    static BottomSheet* show(QWidget* anchor, QWidget* content);
    // The sheet shown now in `anchor`'s window, or nullptr.
    static BottomSheet* current(const QWidget* anchor);

    QWidget* content() const { return content_; }
    void close();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BottomSheet(QWidget* window, QWidget* content);
    void place();

    QWidget* content_;
    bool closing_ = false;
};
