// Standard method codec: a call is the method name followed by the arguments; a reply is an envelope
// (0 + result, or 1 + code, message, details), and the empty message means "not implemented".
#include "koravent_embedding/standard_codec.h"

namespace koravent::embedding {

namespace {

// These tags occupy offset 0 of a reply, so the padding of any aligned value after them counts
// that byte.
constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

} // namespace

// Name and arguments go into one buffer, so the arguments' alignment is relative to the call's
// first byte.
std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    std::vector<uint8_t> out;
    StandardMessageCodec::writeValue(out, EncodableValue(call.method));
    StandardMessageCodec::writeValue(out, call.arguments);
    return out;
}

// Both values must be present and fill the input exactly, and the first must be a string;
// otherwise nothing.
std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> bytes) {
    size_t position = 0;
    EncodableValue name;
    EncodableValue arguments;
    if (!StandardMessageCodec::readValue(bytes, position, name) ||
        !StandardMessageCodec::readValue(bytes, position, arguments) || position != bytes.size()) {
        return std::nullopt;
    }
    const auto* method = name.getIf<std::string>();
    if (method == nullptr) {
        return std::nullopt;
    }
    return MethodCall{*method, std::move(arguments)};
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
    std::vector<uint8_t> out{kSuccessEnvelope};
    StandardMessageCodec::writeValue(out, result);
    return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                              const std::string& message,
                                                              const EncodableValue& details) {
    std::vector<uint8_t> out{kErrorEnvelope};
    StandardMessageCodec::writeValue(out, EncodableValue(code));
    // The toolkit writes an absent message as null.
    StandardMessageCodec::writeValue(out, message.empty() ? EncodableValue() : EncodableValue(message));
    StandardMessageCodec::writeValue(out, details);
    return out;
}

std::optional<MethodReply> StandardMethodCodec::decodeEnvelope(std::span<const uint8_t> bytes) {
    // Empty input is the not-implemented reply, checked before bytes[0] is read.
    if (bytes.empty()) {
        return MethodReply{MethodNotImplemented{}};
    }
    // Values start after the envelope byte; any first byte other than 0 or 1 gives nothing.
    size_t position = 1;
    if (bytes[0] == kSuccessEnvelope) {
        EncodableValue result;
        if (!StandardMessageCodec::readValue(bytes, position, result) || position != bytes.size()) {
            return std::nullopt;
        }
        return MethodReply{MethodSuccess{std::move(result)}};
    }
    if (bytes[0] != kErrorEnvelope) {
        return std::nullopt;
    }
    EncodableValue code;
    EncodableValue message;
    EncodableValue details;
    if (!StandardMessageCodec::readValue(bytes, position, code) ||
        !StandardMessageCodec::readValue(bytes, position, message) ||
        !StandardMessageCodec::readValue(bytes, position, details)) {
        return std::nullopt;
    }
    // Some senders append a stack trace (a string or null).
    if (position != bytes.size()) {
        EncodableValue stackTrace;
        // The stack trace is read only to validate it and is then dropped. Anything after it, or
        // any type other than string or null, fails.
        if (!StandardMessageCodec::readValue(bytes, position, stackTrace) || position != bytes.size() ||
            !(stackTrace.isNull() || stackTrace.getIf<std::string>() != nullptr)) {
            return std::nullopt;
        }
    }
    const auto* codeText = code.getIf<std::string>();
    const auto* messageText = message.getIf<std::string>();
    // The code must be a string. A null message becomes an empty string, and details may be any
    // value.
    if (codeText == nullptr || !(message.isNull() || messageText != nullptr)) {
        return std::nullopt;
    }
    return MethodReply{
        MethodError{*codeText, messageText != nullptr ? *messageText : std::string(), std::move(details)}};
}

} // namespace koravent::embedding
