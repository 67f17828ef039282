#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// A small dimmed caption above a one-line value, cut with an ellipsis when too long.
// UI thread only.
class InfoItem : public QWidget {
    Q_OBJECT
public:
    // `name` becomes the value label's object name (tests find it by that).
    InfoItem(const QString& caption, const QString& name, QWidget* parent = nullptr);

    // An invalid colour means the panel's ordinary text colour.
    void setValue(const QString& text, const QColor& colour = QColor());
    QString value() const { return value_; }
    QColor valueColor() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QLabel* valueLabel_;
    QString value_;
};
