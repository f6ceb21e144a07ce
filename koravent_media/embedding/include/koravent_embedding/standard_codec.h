// The toolkit's standard message codec and standard method codec (binary, little-endian).
// Decoding never reads outside the given bytes; malformed or truncated input gives nothing.
#pragma once

#include "encodable_value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace koravent::embedding {

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct MethodSuccess {
    EncodableValue result;
};

struct MethodError {
    std::string code;
    std::string message; // empty when the reply carried none
    EncodableValue details;
};

struct MethodNotImplemented {};

using MethodReply = std::variant<MethodSuccess, MethodError, MethodNotImplemented>;

class StandardMessageCodec {
public:
    // Deeper nesting is rejected when decoding (keeps the decoder's recursion bounded).
    static constexpr int kMaxDepth = 128;

    static std::vector<uint8_t> encode(const EncodableValue& value);
    // The whole input must be exactly one value.
    static std::optional<EncodableValue> decode(std::span<const uint8_t> bytes);

    // Building blocks for the method codec.
    static void writeValue(std::vector<uint8_t>& out, const EncodableValue& value);
    // Reads one value at position; advances it on success.
    static bool readValue(std::span<const uint8_t> bytes, size_t& position, EncodableValue& value);
};

class StandardMethodCodec {
public:
    static std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
    static std::optional<MethodCall> decodeMethodCall(std::span<const uint8_t> bytes);

    static std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& result);
    static std::vector<uint8_t> encodeErrorEnvelope(const std::string& code, const std::string& message,
                                                    const EncodableValue& details = {});
    // The not-implemented reply is the empty message.
    static std::vector<uint8_t> encodeNotImplemented() { return {}; }

    static std::optional<MethodReply> decodeEnvelope(std::span<const uint8_t> bytes);
};

} // namespace koravent::embedding
