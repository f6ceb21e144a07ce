// The plugin's debug output: one line per event on standard error, "koravent: " first, a line break
// last; result codes print as "hr=0x%08X". Any thread.
#pragma once

namespace koravent::media {

void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace koravent::media
