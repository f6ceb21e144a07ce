// C++ wrapper of the host's binary messenger, as a plugin sees it. Handlers run on the UI thread.
#pragma once

#include "koravent_plugin_registrar.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace koravent::embedding {

// The reply to one incoming message. Answered at most once; one that is dropped unanswered answers
// with the empty message, so the sender never waits forever. Any thread may answer.
class MessageReply {
public:
    MessageReply(KoraventPluginRegistrarRef registrar, KoraventMessageResponse* response)
        : registrar_(registrar), response_(response) {}
    MessageReply(MessageReply&& other) noexcept;
    MessageReply& operator=(MessageReply&&) = delete;
    MessageReply(const MessageReply&) = delete;
    ~MessageReply();

    void send(std::span<const uint8_t> reply);
    bool answered() const { return response_ == nullptr; }

private:
    KoraventPluginRegistrarRef registrar_;
    KoraventMessageResponse* response_; // the host's; consumed by send
};

class BinaryMessenger {
public:
    using MessageHandler = std::function<void(std::span<const uint8_t> message, MessageReply reply)>;

    explicit BinaryMessenger(KoraventPluginRegistrarRef registrar) : registrar_(registrar) {}
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;
    // Removes every handler it installed.
    ~BinaryMessenger();

    // Installs the handler of a channel (replacing the previous one); an empty handler removes it.
    // The handler stays installed after the channel object that set it is gone.
    void setMessageHandler(const std::string& channel, MessageHandler handler);

private:
    static void dispatch(const uint8_t* message, size_t size, KoraventMessageResponse* response,
                         void* userData);

    struct Slot {
        BinaryMessenger* messenger;
        MessageHandler handler;
    };

    KoraventPluginRegistrarRef registrar_;
    // Heap slots: the host keeps their addresses as user data.
    std::map<std::string, std::unique_ptr<Slot>> handlers_;
};

} // namespace koravent::embedding
