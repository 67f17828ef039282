/*
 * Turns SIGINT and SIGTERM into interrupted(). The constructor opens the pipe once per process,
 * attaches a notifier, then installs the handlers; the destructor restores the default actions but
 * leaves the pipe open, so a later watcher reuses it.
 */
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/utils/interrupt_watcher.h"

// The handler only writes the signal number into a pipe; a socket notifier on the other end
// brings it into the event loop.
namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    // write() may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void install(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}
}  // namespace

struct InterruptWatcher::Private {
    std::unique_ptr<QSocketNotifier> notifier;
};

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
    // Non-blocking ends keep the handler from stalling on a full pipe and let the read loop stop
    // once it is empty. If the pipe fails, no handler is installed.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    d_->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) emit interrupted();
    });
    install(SIGINT, onSignal);
    install(SIGTERM, onSignal);
}

InterruptWatcher::~InterruptWatcher() {
    install(SIGINT, SIG_DFL);
    install(SIGTERM, SIG_DFL);
}
