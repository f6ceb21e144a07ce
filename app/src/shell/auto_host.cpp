/*
 * Decides unattended hosting from KORAVENT_AUTOHOST and caches the answer after the first read.
 */
#include "shell/auto_host.h"

#include <QtGlobal>

bool autoHostFromValue(const QString& value) { return value == QLatin1String("1"); }

bool _autoHost() {
    static const bool value = autoHostFromValue(qEnvironmentVariable("KORAVENT_AUTOHOST"));
    return value;
}
