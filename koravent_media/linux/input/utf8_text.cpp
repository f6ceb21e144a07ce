#include "utf8_text.h"

namespace koravent::media {

std::u32string decodeUtf8(std::string_view text) {
    constexpr char32_t kReplacement = 0xfffd;
    std::u32string result;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            codePoint = lead & 0x1f;
            minimum = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            codePoint = lead & 0x0f;
            minimum = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            result.push_back(kReplacement);
            ++i;
            continue;
        }
        int taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xc0) == 0x80) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3f);
            ++taken;
        }
        const bool isValid = taken == length && codePoint >= minimum && codePoint <= 0x10ffff &&
                             (codePoint < 0xd800 || codePoint > 0xdfff);
        result.push_back(isValid ? codePoint : kReplacement);
        i += taken;
    }
    return result;
}

} // namespace koravent::media
