#pragma once

#include <QWidget>

// A spacer as tall as the window's top system inset, the part of the client area covered by
// system decorations. Qt 6.4's desktop platforms draw their decorations outside the client area,
// so a desktop window's inset, and this spacer's height, is zero. Draws nothing. UI thread only.
class SafeAreaTop : public QWidget {
    Q_OBJECT
public:
    explicit SafeAreaTop(QWidget* parent = nullptr);
};
