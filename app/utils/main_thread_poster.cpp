/*
 * Returns a stateless poster that looks up the application object at each call, not when the
 * poster is made.
 */
#include "app/utils/main_thread_poster.h"

#include <QCoreApplication>
#include <QMetaObject>

norvi::channel::Messenger::PostTask MainThreadPoster() {
    return [](std::function<void()> task) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    };
}
