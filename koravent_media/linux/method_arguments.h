// Reading the media channel's arguments: a map with string keys. A key that is absent, arguments that
// are not a map, or a value of another type all count as missing.
#pragma once

#include "koravent_embedding/encodable_value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace koravent::media {

// A 32-bit value is sign-extended.
std::optional<int64_t> integerArgument(const embedding::EncodableValue& arguments, const char* key);
const std::string* stringArgument(const embedding::EncodableValue& arguments, const char* key);

} // namespace koravent::media
