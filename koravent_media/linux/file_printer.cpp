#include "file_printer.h"

#include "debug_output.h"

#include <cups/cups.h>

namespace koravent::media {

bool printFile(const std::string& path) {
    const char* destination = cupsGetDefault();
    if (destination == nullptr) {
        debugLine("printFile: no default printer hr=0x%08X %s", static_cast<unsigned>(cupsLastError()),
                  cupsLastErrorString());
        return false;
    }
    const std::string::size_type slash = path.find_last_of('/');
    const std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
    const int job = cupsPrintFile(destination, path.c_str(), title.c_str(), 0, nullptr);
    if (job <= 0) {
        debugLine("printFile: %s refused hr=0x%08X %s", destination, static_cast<unsigned>(cupsLastError()),
                  cupsLastErrorString());
        return false;
    }
    debugLine("printFile: job %d on %s", job, destination);
    return true;
}

} // namespace koravent::media
