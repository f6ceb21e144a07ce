/*
 * Wraps the host's C messenger for byte messages. setMessageHandler keeps each handler in a heap
 * Slot, keyed by channel, and registers the static dispatch with that slot's address as user data.
 * dispatch turns the raw pointer and size into a span, and the host's response handle into a
 * move-only MessageReply. A reply sends at most once. One destroyed unsent answers with the empty
 * message. The destructor clears the host's handler for every channel still in the map.
 */
#include "koravent_embedding/binary_messenger.h"

#include <utility>

namespace koravent::embedding {

// Moving takes the response handle and leaves null behind, so only the moved-to reply can answer
// and the source's destructor sends nothing.
MessageReply::MessageReply(MessageReply&& other) noexcept
    : registrar_(other.registrar_), response_(std::exchange(other.response_, nullptr)) {}

MessageReply::~MessageReply() {
    // A handler that never answered still releases the host's response with an empty reply, which
    // decodeEnvelope reads as not implemented.
    if (response_ != nullptr) {
        send({});
    }
}

void MessageReply::send(std::span<const uint8_t> reply) {
    if (response_ == nullptr) {
        return;
    }
    // The handle is exchanged for null before the call, so a later send or the destructor does
    // nothing.
    registrar_->api->messenger_send_response(registrar_, std::exchange(response_, nullptr), reply.data(),
                                             reply.size());
}

BinaryMessenger::~BinaryMessenger() {
    for (const auto& [channel, slot] : handlers_) {
        registrar_->api->messenger_set_handler(registrar_, channel.c_str(), nullptr, nullptr);
    }
}

void BinaryMessenger::setMessageHandler(const std::string& channel, MessageHandler handler) {
    if (!handler) {
        // The host's handler is cleared before erasing the slot whose address the host was holding
        // as user data.
        registrar_->api->messenger_set_handler(registrar_, channel.c_str(), nullptr, nullptr);
        handlers_.erase(channel);
        return;
    }
    // The slot lives on the heap so its address, given to the host, stays fixed while the map
    // changes.
    auto slot = std::make_unique<Slot>(Slot{this, std::move(handler)});
    // The new slot is registered before insert_or_assign frees the previous slot for the same
    // channel.
    registrar_->api->messenger_set_handler(registrar_, channel.c_str(), &BinaryMessenger::dispatch,
                                           slot.get());
    handlers_.insert_or_assign(channel, std::move(slot));
}

void BinaryMessenger::dispatch(const uint8_t* message, size_t size, KoraventMessageResponse* response,
                               void* userData) {
    auto* slot = static_cast<Slot*>(userData);
    MessageReply reply(slot->messenger->registrar_, response);
    slot->handler(std::span<const uint8_t>(message, size), std::move(reply));
}

} // namespace koravent::embedding
