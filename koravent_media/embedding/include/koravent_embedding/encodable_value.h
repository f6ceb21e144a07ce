// EncodableValue: the values the standard message codec carries (no Qt; shared by app and plugins).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace koravent::embedding {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// The alternatives' order is part of the ordering of map keys; do not reorder.
using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                                      std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

// Holds the variant rather than deriving from it: with std::variant as a base, C++20's comparison
// operators of the recursive alternatives would depend on themselves.
class EncodableValue {
public:
    EncodableValue() = default;
    // A string literal is a string, never a bool.
    EncodableValue(const char* text) : value_(std::string(text)) {}
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> &&
             std::is_constructible_v<EncodableVariant, T&&>) EncodableValue(T&& value)
        : value_(std::forward<T>(value)) {}

    const EncodableVariant& variant() const { return value_; }
    EncodableVariant& variant() { return value_; }

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    template <typename T> const T* getIf() const { return std::get_if<T>(&value_); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value_); }

    // A 32-bit integer widens (sign-extended) to 64 bits; any other type gives nothing.
    std::optional<int64_t> integer() const {
        if (const auto* small = getIf<int32_t>()) {
            return *small;
        }
        if (const auto* large = getIf<int64_t>()) {
            return *large;
        }
        return std::nullopt;
    }

    friend bool operator<(const EncodableValue& a, const EncodableValue& b) { return a.value_ < b.value_; }
    friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.value_ == b.value_; }

private:
    EncodableVariant value_;
};

} // namespace koravent::embedding
