#include "debug_output.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace koravent::media {

void debugLine(const char* format, ...) {
    static constexpr char kPrefix[] = "koravent: ";
    std::array<char, 1024> line{};
    std::memcpy(line.data(), kPrefix, sizeof(kPrefix) - 1);
    size_t length = sizeof(kPrefix) - 1;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line.data() + length, line.size() - length - 1, format, arguments);
    va_end(arguments);
    if (written > 0) {
        length += std::min(static_cast<size_t>(written), line.size() - length - 2);
    }
    line[length++] = '\n';
    // One write per line, so that lines of different threads never interleave.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), length);
}

} // namespace koravent::media
