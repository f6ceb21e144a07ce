/*
 * Finds a named entry in a method call's argument map and returns it as an integer or a string.
 * Anything missing comes back as an empty optional or a null pointer.
 */
#include "method_arguments.h"

namespace koravent::media {

namespace {

const embedding::EncodableValue* findArgument(const embedding::EncodableValue& arguments, const char* key) {
    const auto* map = arguments.getIf<embedding::EncodableMap>();
    if (map == nullptr) {
        return nullptr;
    }
    const auto found = map->find(embedding::EncodableValue(key));
    // The pointer is into the map owned by arguments, so it stays valid only while that value
    // lives unchanged.
    return found == map->end() ? nullptr : &found->second;
}

} // namespace

std::optional<int64_t> integerArgument(const embedding::EncodableValue& arguments, const char* key) {
    const embedding::EncodableValue* value = findArgument(arguments, key);
    // integer() already yields an optional, so a non-integer value comes back empty just like an
    // absent key.
    return value != nullptr ? value->integer() : std::nullopt;
}

const std::string* stringArgument(const embedding::EncodableValue& arguments, const char* key) {
    const embedding::EncodableValue* value = findArgument(arguments, key);
    return value != nullptr ? value->getIf<std::string>() : nullptr;
}

} // namespace koravent::media
