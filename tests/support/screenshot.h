#pragma once

// Saves what a widget shows as build/screenshots/<name>.png, for a person to look at.
#include <QDir>
#include <QString>
#include <QWidget>

inline QString saveScreenshot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("NORVI_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("norvi-screenshots"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

#include <QScreen>

// Saves what the display server shows of `widget`'s window. Unlike grab(), this includes what
// the web engine draws; it needs a real (virtual) display, such as xcb under Xvfb.
inline QString saveWindowScreenshot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("NORVI_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("norvi-screenshots"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    QWidget* window = widget->window();
    window->screen()->grabWindow(window->winId()).save(path);
    return path;
}
