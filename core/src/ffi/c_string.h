// Strings handed across the C boundary: malloc'd copies, given back through koravent_string_free.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace koravent::core {

inline char* toCString(std::string_view text) noexcept {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
    }
    return out;
}

} // namespace koravent::core
