/*
 * Polls the application's widgets and writes what they show to a file as compact JSON. The path is
 * read once at the start; after that each timer tick builds a new list from the live widgets and
 * keeps nothing from the tick before.
 */
#include "window/widget_dump.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace {
// The first match wins, so a widget with a string "title" property, such as a QGroupBox, reports
// that even when it is empty, and its accessible name is not reached.
QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    // What a field shows (a password masked); a multi-line field may hold an import string,
    // which carries the password, so only its length.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->displayText();
    // A text of 12 UTF-16 units is reported as "12".
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return QString::number(edit->toPlainText().size());
    // A web view's page title, read without linking the web engine here.
    if (const QVariant title = widget->property("title"); title.typeId() == QMetaType::QString)
        return title.toString();
    return widget->accessibleName();
}
}  // namespace

QByteArray WidgetDump::snapshot() {
    QJsonArray list;
    for (QWidget* widget : QApplication::allWidgets()) {
        // isVisible() is also false when an ancestor is hidden, but a widget merely covered by
        // another still counts. Names are not checked for duplicates, so two widgets sharing one
        // both appear.
        if (widget->objectName().isEmpty() || !widget->isVisible()) continue;
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        list.append(QJsonObject{
            {QStringLiteral("name"), widget->objectName()},
            {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
            {QStringLiteral("x"), origin.x()},
            {QStringLiteral("y"), origin.y()},
            {QStringLiteral("w"), widget->width()},
            {QStringLiteral("h"), widget->height()},
            {QStringLiteral("enabled"), widget->isEnabled()},
            {QStringLiteral("checked"), button != nullptr && button->isChecked()},
            {QStringLiteral("text"), textOf(widget)},
        });
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

bool WidgetDump::startFromEnvironment() {
    const QString path = qEnvironmentVariable("NORVI_TEST_WIDGET_DUMP");
    if (path.isEmpty()) return false;
    // Needs an existing QApplication, which owns the timer as its parent. The first write comes
    // from the event loop, not from this call.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [path] {
        // Replaced whole, so a reader never sees half a list.
        QSaveFile file(path);
        // A failed open skips only this tick; the next one tries again.
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(snapshot());
        // Without the commit, QSaveFile drops what was written and the previous list stays.
        file.commit();
    });
    timer->start(100);
    return true;
}
