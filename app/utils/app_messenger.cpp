#include "app/utils/app_messenger.h"

#include "app/utils/main_thread_poster.h"

norvi::channel::Messenger& AppMessenger::instance() {
    // Deliberately leaked: handlers and pending replies may still be posted while statics die.
    static auto* messenger = new norvi::channel::Messenger(MainThreadPoster());
    return *messenger;
}
