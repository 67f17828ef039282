/*
 * Takes one snapshot of /proc as a map from parent pid to child pids, then walks that map
 * breadth-first from the calling process. Of the descendants reached, it returns those whose
 * executable link names the engine's helper, with their command lines.
 */
#pragma once

// The web engine's helper processes below this process (its children and theirs), read from
// /proc; a process that has ended (a zombie) no longer counts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <unistd.h>

struct EngineProcess {
    int pid;
    QString commandLine;
};

inline QList<EngineProcess> engineProcesses() {
    QHash<int, QList<int>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is skipped.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // splitting starts after the last one: "42 (a) b) S 7" gives the state "S" and the parent
        // 7.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z") continue;
        children[fields[1].toInt()] << pid;
    }
    QList<EngineProcess> found;
    QList<int> pending{static_cast<int>(::getpid())};
    while (!pending.isEmpty()) {
        const int parent = pending.takeFirst();
        for (int pid : children.value(parent)) {
            // Queued before the executable is checked, so helpers below a differently named
            // process are still reached.
            pending << pid;
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (!exe.contains(QStringLiteral("QtWebEngineProcess"))) continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            cmdline.open(QIODevice::ReadOnly);
            found << EngineProcess{pid, QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '))};
        }
    }
    return found;
}
