// norvictl: the client without windows, for servers, scripts and support.
#include <QCoreApplication>
#include <QTimer>

#include "app/services/app_services.h"
#include "cli/cli_output.h"
#include "cli/norvictl.h"

namespace {
QCoro::Task<void> runAndQuit(AppServices& services, QStringList arguments) {
    const int code = co_await Norvictl::run(services, std::move(arguments));
    QCoreApplication::exit(code);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool verbose = arguments.removeAll(QStringLiteral("--verbose")) > 0;
    CliOutput::init(verbose);
    // Built before the command runs and torn down after the loop has ended (sing-box first).
    AppServices services;
    QTimer::singleShot(0, &app, [&services, arguments] { runAndQuit(services, arguments); });
    return app.exec();
}
