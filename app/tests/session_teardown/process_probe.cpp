/*
 * Reads Linux /proc for the current process. threadNames counts live threads by the name in each
 * thread's comm file. mappedFiles collects the canonical paths of memory-mapped files with an
 * exact file name, without duplicates and sorted.
 */
#include "process_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace teardown_test {

QMap<QString, int> threadNames() {
    QMap<QString, int> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // A thread that ended since the listing has no comm to read.
        if (comm.open(QIODevice::ReadOnly)) {
            names[QString::fromUtf8(comm.readAll()).trimmed()] += 1;
        }
    }
    return names;
}

QStringList mappedFiles(const QString& fileName) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {};
    }
    QSet<QString> found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A maps line's path begins at its first '/'. Anonymous and bracketed mappings have none
        // and are skipped.
        const int slash = line.indexOf('/');
        if (slash < 0) {
            continue;
        }
        const QString path = QString::fromUtf8(line.mid(slash));
        if (QFileInfo(path).fileName() == fileName) {
            // The canonical path makes a library mapped in several segments, or through a symlink,
            // count once.
            found.insert(QFileInfo(path).canonicalFilePath());
        }
    }
    QStringList paths(found.begin(), found.end());
    paths.sort();
    return paths;
}

} // namespace teardown_test
