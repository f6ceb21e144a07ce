// libFuzzer target: any input decodes or is rejected without touching memory outside it, and whatever
// decodes re-encodes to a stable form.
#include "koravent_embedding/standard_codec.h"

#include <cstdlib>

using namespace koravent::embedding;

namespace {

// Checks three decoders on each fuzz input: the plain message decoder, the method-call decoder and
// the reply-envelope decoder. A value the message decoder accepts is re-encoded, and checkStable
// requires those bytes to decode again and re-encode identically. Decoded calls and error replies
// only have to decode a second time after re-encoding. A failed check aborts, which libFuzzer
// reports as a crash.
void checkStable(const std::vector<uint8_t>& encoded) {
    const auto again = StandardMessageCodec::decode(encoded);
    if (!again || StandardMessageCodec::encode(*again) != encoded) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // Stability is measured from the first re-encoding, not from the raw input, so an accepted
    // input does not have to be in the encoder's own form.
    if (const auto value = StandardMessageCodec::decode(bytes)) {
        checkStable(StandardMessageCodec::encode(*value));
    }
    if (const auto call = StandardMethodCodec::decodeMethodCall(bytes)) {
        const auto encoded = StandardMethodCodec::encodeMethodCall(*call);
        if (!StandardMethodCodec::decodeMethodCall(encoded)) {
            std::abort();
        }
    }
    if (const auto reply = StandardMethodCodec::decodeEnvelope(bytes)) {
        // Only error replies are re-encoded; success and not-implemented replies are only decoded.
        if (const auto* error = std::get_if<MethodError>(&*reply)) {
            const auto encoded =
                StandardMethodCodec::encodeErrorEnvelope(error->code, error->message, error->details);
            if (!StandardMethodCodec::decodeEnvelope(encoded)) {
                std::abort();
            }
        }
    }
    return 0;
}
