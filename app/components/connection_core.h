#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

// What the core of the connection button shows below (or instead of) its label.
enum class ConnectionMark { progressRing, checkCircle, power };

// The connection button's core: a green circle holding the status mark above the label, drawn
// into a cached pixmap that is only redrawn when what it shows, its scale or the ring's angle
// changes, never for a glow frame. UI thread only.
class ConnectionCore {
public:
    void setLook(const QString& label, ConnectionMark mark);
    void setRingAngle(qreal degrees);
    void setFont(const QFont& font);
    // The core at `diameter` logical pixels (already scaled), for a device of `devicePixelRatio`.
    const QPixmap& pixmap(qreal diameter, qreal devicePixelRatio);
    // How many times the pixmap has been drawn.
    int renderCount() const { return renderCount_; }

private:
    void render(qreal diameter, qreal devicePixelRatio);

    QString label_;
    QFont font_;
    ConnectionMark mark_ = ConnectionMark::power;
    qreal ringAngle_ = 0;
    QPixmap cache_;
    qreal cachedDiameter_ = -1;
    qreal cachedRatio_ = -1;
    bool dirty_ = true;
    int renderCount_ = 0;
};
