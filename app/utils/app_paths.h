#pragma once

#include <QString>

// Where the application layer keeps its files: the install directory (the folder of the
// running executable, unless the program's AppServices names another), with data/ and logs/
// below it.
class AppPaths {
public:
    static QString installDirectory();
    static QString dataDirectory();  // installDirectory() + "/data"
    static QString logDirectory();   // installDirectory() + "/logs"
};
