#pragma once

#include <QWidget>

// The modal progress indicator: covers its parent with a dim layer and a spinner and swallows
// mouse and keyboard input until it is closed. Tapping outside the spinner does not close it.
class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ProgressOverlay(QWidget* parent);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};
