#pragma once

#include <QByteArray>

// Test aid, off unless NORVI_TEST_WIDGET_DUMP names a file: every 100 ms that file is replaced
// by a JSON list of the shown widgets that have an object name (name, class, screen rectangle,
// enabled, checked, and what it says: a label's or button's text, a field's shown text, a
// multi-line field's length only, else the accessible name), so that an outside test can click
// widgets by name and read them. Nothing is written without the variable. UI thread only.
namespace WidgetDump {
// Starts the dump when the variable is set; answers whether it did.
bool startFromEnvironment();
// The dump as it would be written now.
QByteArray snapshot();
}  // namespace WidgetDump
