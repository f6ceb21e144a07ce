// UTF-8 to code points for the viewer's text input. Malformed sequences (the text comes from the
// peer) become U+FFFD instead of being trusted.
#pragma once

#include <string>
#include <string_view>

namespace koravent::media {

std::u32string decodeUtf8(std::string_view text);

} // namespace koravent::media
