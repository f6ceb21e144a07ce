// The app's debug log: one line per event, each with its fixed prefix ("koravent: ", "koravent-ffi: ",
// "koravent-remote: ", "koravent-updater: "). Written to the console.
#pragma once

#include <QDebug>
#include <QString>

namespace koravent {

inline void debugLog(const QString& line) { qDebug().noquote() << line; }

} // namespace koravent
