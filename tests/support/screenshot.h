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
