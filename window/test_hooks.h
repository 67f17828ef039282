#pragma once

class MainWindow;

// Aids for outside tests and benchmarks, read from the environment: the widget dump
// (NORVI_TEST_WIDGET_DUMP) and the quit after the first frame (NORVI_QUIT_AFTER_FIRST_FRAME_MS).
// Only builds made with tests or benchmarks have them; elsewhere install() does nothing and the
// program reads neither variable. UI thread only, before the event loop starts.
namespace TestHooks {
void install(MainWindow& window);
}  // namespace TestHooks
