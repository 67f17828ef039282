#pragma once

#include <QString>

// Where the application layer keeps its files: the install directory (the folder of the
// running executable), with data/ and logs/ below it.
class AppPaths {
public:
    static QString installDirectory();
    static QString dataDirectory();  // installDirectory() + "/data"
    static QString logDirectory();   // installDirectory() + "/logs"

    // Tests run from their own folder; they point the install directory at a temporary one.
    static void setInstallDirectoryForTesting(const QString& directory);
};
