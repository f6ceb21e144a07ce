// A host's presence at the rendezvous server: registers the device ID (proving the key) or a support
// code on a control connection, keeps it alive, and opens a fresh data connection for every viewer,
// which it hands to the host transport like an accepted connection.
#pragma once

#include "identity/identity.h"
#include "rendezvous_protocol.h"
#include "transport/host_transport.h"

#include <asio.hpp>

#include <optional>
#include <string>

namespace koravent::core::rendezvous {

class HostRegistration final : public transport::ConnectionSource,
                               public std::enable_shared_from_this<HostRegistration> {
public:
    // seed: the identity's first half for an ID; none for a support code.
    static std::shared_ptr<HostRegistration> start(std::weak_ptr<transport::HostTransport> host,
                                                   const std::string& server, const std::string& name,
                                                   std::optional<Seed> seed);
    ~HostRegistration() override;
    void stop() override;

private:
    HostRegistration(std::weak_ptr<transport::HostTransport> host, std::string name,
                     std::optional<Seed> seed);
    void begin(const std::string& server);
    void onConnected();
    void readNext();
    void onMessage(std::optional<koravent::rendezvous::Message> message);
    void answerChallenge(const koravent::rendezvous::Challenge& challenge);
    void openData(const koravent::rendezvous::Token& token);
    void schedulePing();
    void fail();

    std::weak_ptr<transport::HostTransport> host_;
    std::string name_;
    std::optional<Seed> seed_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket control_;
    asio::steady_timer timer_;
    asio::ip::tcp::resolver::results_type endpoints_;
    bool isRegistered_ = false;
    bool isStopped_ = false;
};

} // namespace koravent::core::rendezvous
