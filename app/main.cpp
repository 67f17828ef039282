// The desktop client's entry. The window is not part of this build yet; until it is, the
// program says so and points at the headless front end, which drives the same services.
#include <QCoreApplication>
#include <QTextStream>

#include "norvi_settings.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "Norvi Assistant " << norvi::settings::kProductVersion << "\n"
        << "The desktop window is not part of this build yet.\n"
        << "Use the headless client beside this program: " << QCoreApplication::applicationDirPath()
        << "/norvictl --help\n";
    return 0;
}
