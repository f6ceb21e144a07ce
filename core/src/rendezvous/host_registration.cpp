/*
 * Keeps a host reachable through the rendezvous server. start resolves and connects the control
 * socket, and onConnected sends a hello: the ID and public key when a seed is present, otherwise
 * the support code. readNext and onMessage then read one frame at a time. A Challenge is signed
 * with the seed, Registered cancels the registration timeout and starts pings, and Incoming opens
 * a data socket that sends the token and is passed to the host transport. Each handler holds a
 * shared_ptr to this object and checks isStopped_, so stop or fail ends the loop, and fail also
 * reports to the host.
 */
#include "rendezvous/host_registration.h"

#include "rendezvous/frame_reader.h"
#include "transport/address.h"
#include "transport/io_runtime.h"

#include <sodium.h>

namespace koravent::core::rendezvous {

namespace {
// The hello, any challenge and Registered must all come within this time, or fail is called.
constexpr auto kRegistrationTimeout = std::chrono::seconds(10);
constexpr auto kPingInterval = std::chrono::seconds(15);
} // namespace

HostRegistration::HostRegistration(std::weak_ptr<transport::HostTransport> host, std::string name,
                                   std::optional<Seed> seed)
    : host_(std::move(host)), name_(std::move(name)), seed_(seed),
      resolver_(transport::IoRuntime::instance().context()),
      control_(transport::IoRuntime::instance().context()),
      timer_(transport::IoRuntime::instance().context()) {}

HostRegistration::~HostRegistration() {
    // The seed is private key material, so it is wiped before its memory is released.
    if (seed_) {
        sodium_memzero(seed_->data(), seed_->size());
    }
}

std::shared_ptr<HostRegistration> HostRegistration::start(std::weak_ptr<transport::HostTransport> host,
                                                          const std::string& server, const std::string& name,
                                                          std::optional<Seed> seed) {
    // begin runs after the shared_ptr exists because its handlers call shared_from_this, which
    // needs an owner.
    std::shared_ptr<HostRegistration> self(new HostRegistration(std::move(host), name, seed));
    self->begin(server);
    return self;
}

void HostRegistration::begin(const std::string& server) {
    const auto target = transport::parseAddress(server);
    if (!target) {
        // Reported after this object is in place as the host's source.
        asio::post(control_.get_executor(), [self = shared_from_this()] { self->fail(); });
        return;
    }
    // timer_ first serves as the registration timeout and later as the ping interval; the cancel
    // on Registered gives this handler an error, so it does nothing.
    timer_.expires_after(kRegistrationTimeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error && !self->isRegistered_) {
            self->fail();
        }
    });
    resolver_.async_resolve(
        target->host, std::to_string(target->port), asio::ip::resolver_base::numeric_service,
        [self = shared_from_this()](const asio::error_code& error, const auto& endpoints) {
            // stop cancels the resolver, and this check also covers a result that was already
            // queued.
            if (self->isStopped_) {
                return;
            }
            if (error) {
                self->fail();
                return;
            }
            // Kept so that openData can connect each data socket to the same server.
            self->endpoints_ = endpoints;
            asio::async_connect(self->control_, endpoints, [self](const asio::error_code& e, const auto&) {
                if (self->isStopped_) {
                    return;
                }
                e ? self->fail() : self->onConnected();
            });
        });
}

void HostRegistration::onConnected() {
    koravent::rendezvous::Message hello;
    if (seed_) {
        koravent::rendezvous::HostIdHello idHello;
        idHello.id = name_;
        // Only the public key is sent; the seed stays local for answerChallenge.
        idHello.publicKey = publicKeyFromSeed(seed_->data());
        hello = idHello;
    } else {
        hello = koravent::rendezvous::HostCodeHello{name_};
    }
    writeFrame(control_, hello,
               [self = shared_from_this()](bool ok) { ok ? self->readNext() : self->fail(); });
}

void HostRegistration::readNext() {
    if (isStopped_) {
        return;
    }
    // One read is outstanding at a time: onMessage starts the next read after each message that
    // did not fail.
    readFrame(control_, [self = shared_from_this()](std::optional<koravent::rendezvous::Message> message) {
        self->onMessage(std::move(message));
    });
}

void HostRegistration::onMessage(std::optional<koravent::rendezvous::Message> message) {
    namespace proto = koravent::rendezvous;
    if (isStopped_) {
        return;
    }
    if (!message || std::holds_alternative<proto::Refused>(*message)) {
        fail(); // refused, or the server went away
        return;
    }
    if (const auto* challenge = std::get_if<proto::Challenge>(&*message)) {
        // A challenge is accepted only for an ID registration that is not yet registered; a
        // support-code host or a repeated challenge ends the registration.
        if (!seed_ || isRegistered_) {
            fail();
            return;
        }
        answerChallenge(*challenge);
    } else if (std::holds_alternative<proto::Registered>(*message)) {
        isRegistered_ = true;
        timer_.cancel();
        schedulePing();
    } else if (std::holds_alternative<proto::Ping>(*message)) {
        // The Pong is written without waiting, and its result is ignored.
        writeFrame(control_, proto::Pong{}, [](bool) {});
    } else if (const auto* incoming = std::get_if<proto::Incoming>(&*message)) {
        // Incoming before Registered is ignored.
        if (isRegistered_) {
            openData(incoming->token);
        }
    }
    readNext();
}

void HostRegistration::answerChallenge(const koravent::rendezvous::Challenge& challenge) {
    namespace proto = koravent::rendezvous;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    PublicKey publicKey{};
    // The full secret key is rebuilt from the seed for this one signature and wiped right after.
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed_->data());
    const auto text = proto::proofMessage(challenge.nonce, name_, publicKey);
    proto::HostIdProof proof;
    crypto_sign_detached(proof.signature.data(), nullptr, text.data(), text.size(), secretKey.data());
    sodium_memzero(secretKey.data(), secretKey.size());
    writeFrame(control_, proof, [self = shared_from_this()](bool ok) {
        if (!ok) {
            self->fail();
        }
    });
}

void HostRegistration::openData(const koravent::rendezvous::Token& token) {
    const auto host = host_.lock();
    if (!host || !host->isServing() || host->hasViewer()) {
        return; // one viewer at a time; the server tells the other one the host is unavailable
    }
    // Each viewer gets its own socket on the control socket's executor; the shared_ptr keeps it
    // alive through the connect and the write.
    auto socket = std::make_shared<asio::ip::tcp::socket>(control_.get_executor());
    asio::async_connect(*socket, endpoints_,
                        [self = shared_from_this(), socket, token](const asio::error_code& e, const auto&) {
                            if (e || self->isStopped_) {
                                return;
                            }
                            writeFrame(*socket, koravent::rendezvous::DataAttach{token},
                                       [self, socket](bool ok) {
                                           const auto host = self->host_.lock();
                                           if (ok && host && !self->isStopped_) {
                                               // After DataAttach the socket is handed over like an
                                               // accepted connection; otherwise it closes when its
                                               // last shared_ptr drops.
                                               host->offerConnection(std::move(*socket));
                                           }
                                       });
                        });
}

void HostRegistration::schedulePing() {
    // Each expiry sends one Ping and rearms, until stop cancels the timer.
    timer_.expires_after(kPingInterval);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (error || self->isStopped_) {
            return;
        }
        writeFrame(self->control_, koravent::rendezvous::Ping{}, [](bool) {});
        self->schedulePing();
    });
}

// The isStopped_ guard makes the host hear sourceFailed at most once, even when the timeout and a
// read error both fail.
void HostRegistration::fail() {
    if (isStopped_) {
        return;
    }
    stop();
    if (const auto host = host_.lock()) {
        host->sourceFailed();
    }
}

// Pending handlers then complete with errors and return on isStopped_; stop by itself does not
// call sourceFailed.
void HostRegistration::stop() {
    if (isStopped_) {
        return;
    }
    isStopped_ = true;
    asio::error_code ignored;
    timer_.cancel();
    resolver_.cancel();
    control_.close(ignored);
}

} // namespace koravent::core::rendezvous
