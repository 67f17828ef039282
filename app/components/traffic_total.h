#pragma once

#include <QWidget>

class QLabel;

// One half of the traffic row: an arrow icon and its title, and below them a byte total in large
// bold figures (already formatted by the caller). UI thread only.
class TrafficTotal : public QWidget {
    Q_OBJECT
public:
    // `icon` is a VectorIcon name; `name` becomes the figure label's object name.
    TrafficTotal(const QString& icon, const QString& title, const QString& name, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* figure_;
};
