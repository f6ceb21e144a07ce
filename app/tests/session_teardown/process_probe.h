// What this process looks like from /proc: its threads by name and the files mapped into it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace teardown_test {

// The plugin's worker threads by the names they give themselves (libraries' threads started from a
// worker inherit its name).
inline const QStringList kHostWorkerThreads{QStringLiteral("screen-capture"),
                                            QStringLiteral("input-injector"), QStringLiteral("audio-sender")};
inline const QString kAudioPlayerThread = QStringLiteral("audio-player");
inline const QString kDecoderThread = QStringLiteral("remote-decoder");

// Live threads of this process, counted by name.
QMap<QString, int> threadNames();

// Canonical paths of the mapped files whose name is exactly `fileName`.
QStringList mappedFiles(const QString& fileName);

} // namespace teardown_test
