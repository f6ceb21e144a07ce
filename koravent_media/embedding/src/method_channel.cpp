/*
 * Adapts the byte messenger to method calls. The installed message handler decodes each message as
 * a name plus arguments. It then hands the user's handler a heap EnvelopeResult that owns the
 * message's reply. That result's success, error and notImplemented encode the matching envelope
 * and send it once. A message that fails to decode is answered by the dropped reply's destructor,
 * and an empty handler clears the channel.
 */
#include "koravent_embedding/method_channel.h"

#include <memory>

namespace koravent::embedding {

namespace {

// Encodes the answer as an envelope and sends it through the message's reply.
class EnvelopeResult final : public MethodResult {
public:
    explicit EnvelopeResult(MessageReply reply) : reply_(std::move(reply)) {}

    void success(const EncodableValue& result) override {
        reply_.send(StandardMethodCodec::encodeSuccessEnvelope(result));
    }
    void error(const std::string& code, const std::string& message, const EncodableValue& details) override {
        reply_.send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
    }
    void notImplemented() override { reply_.send(StandardMethodCodec::encodeNotImplemented()); }

private:
    MessageReply reply_;
};

} // namespace

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler)](std::span<const uint8_t> message, MessageReply reply) {
            auto call = StandardMethodCodec::decodeMethodCall(message);
            if (!call) {
                return; // the dropped reply answers with the empty message
            }
            // Because the result owns the reply, a handler that destroys the result unanswered
            // also yields the empty, not-implemented reply.
            handler(*call, std::make_unique<EnvelopeResult>(std::move(reply)));
        });
}

} // namespace koravent::embedding
