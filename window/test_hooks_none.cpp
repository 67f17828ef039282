#include "window/test_hooks.h"

// A product build: no test aids, and no trace of their variables in the binary.
void TestHooks::install(MainWindow&) {}
