#include "app/components/embedded_pages.h"

#include "app/components/web_engine_setup.h"

// Alone in its file: the tunnel lab's build links its own version of this one function.
bool EmbeddedPages::allowed() {
    return !WebEngineSetup::runsWithoutSandbox();
}
