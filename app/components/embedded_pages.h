#pragma once

// Whether the window may show web pages itself. The browser engine will not sandbox its
// processes for root (WebEngineSetup::runsWithoutSandbox), so there a page, an ad frame or a
// hijacked site would run with root's rights: the detect page then offers the desktop's browser
// instead. Never on Windows, which runs the program elevated by design with the sandbox intact.
// The tunnel lab's build links its own answer. Any thread; never blocks.
class EmbeddedPages {
public:
    static bool allowed();
};
