// Unattended hosting at start-up, asked for with KORAVENT_AUTOHOST=1.
#pragma once

#include <QString>

// True exactly when value is "1"; an absent variable is a null value.
bool autoHostFromValue(const QString& value);
// KORAVENT_AUTOHOST read once, on first call, for the life of the process.
bool _autoHost();
