// Prints a file on the default CUPS destination (the Linux counterpart of the shell's "print" verb).
#pragma once

#include <string>

namespace koravent::media {

// True when CUPS accepted the job. Blocks while the file is handed to the scheduler.
bool printFile(const std::string& path);

} // namespace koravent::media
