/*
 * Drives avahi's threaded poll for discovery, so every avahi object is created, used and freed on
 * the poll thread. The UI thread only queues closures through post(). post() adds a closure under
 * the poll lock and arms a zero-delay timeout, whose callback runTasks runs the queue. Each
 * browsed service gets a resolver; its answer, and any removal, goes back to the owning
 * DiscoveryService as a queued call tagged with the browse round. The client is made on demand and
 * remade after a failure, and the advertised name is kept so publish() can announce again when the
 * client is running.
 */
#include "discovery/avahi_session.h"

#include "discovery/discovery.h"

#include <avahi-common/address.h>
#include <avahi-common/timeval.h>

#include <QMetaObject>

#include <algorithm>

AvahiSession::AvahiSession(DiscoveryService& owner) : owner_(owner) {
    poll_.reset(avahi_threaded_poll_new());
    if (!poll_) {
        return;
    }
    api_ = avahi_threaded_poll_get(poll_.get());
    // The timeout is made with no time, so it stays disarmed until post() sets one.
    wake_ = api_->timeout_new(api_, nullptr, &AvahiSession::runTasks, this); // disabled until a post
    // If the timeout or the thread cannot be started, the poll is dropped. With poll_ empty, every
    // later post() returns at once and the session does nothing.
    if (wake_ == nullptr || avahi_threaded_poll_start(poll_.get()) < 0) {
        if (wake_ != nullptr) {
            api_->timeout_free(wake_);
            wake_ = nullptr;
        }
        poll_.reset();
    }
}

AvahiSession::~AvahiSession() {
    if (!poll_) {
        return;
    }
    // Stopping joins the poll thread, so the frees below cannot race a callback.
    avahi_threaded_poll_stop(poll_.get());
    // The thread is gone: children first, since freeing the client frees them behind our back.
    resolvers_.clear();
    browser_.reset();
    group_.reset();
    client_.reset();
    api_->timeout_free(wake_);
    poll_.reset();
}

void AvahiSession::browse(quint64 generation) {
    post([this, generation] {
        // Closing first frees the previous round's resolvers before the new round number is
        // stored. Later events read browseGeneration_ when they happen.
        closeBrowser();
        browseGeneration_ = generation;
        AvahiClient* client = ensureClient();
        // Without a client there is no browser, so this round yields no hosts until browse() is
        // called again.
        if (client == nullptr) {
            return;
        }
        // IPv4 only: a found host is dialled as address:port.
        browser_.reset(avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                 DiscoveryService::kServiceType, nullptr, AvahiLookupFlags(0),
                                                 &AvahiSession::onBrowse, this));
    });
}

void AvahiSession::stopBrowsing() {
    post([this] { closeBrowser(); });
}

void AvahiSession::advertise(const QString& name) {
    post([this, name] {
        // The old group is freed before the name changes, so publish() below builds a fresh group
        // for the new name.
        group_.reset();
        advertisedName_ = name;
        ensureClient();
        // A running state reported before client_ holds the new pointer fails the identity check
        // in onClient, so publish() is also called here. It returns early unless the client is
        // already running.
        publish();
    });
}

void AvahiSession::stopAdvertising() {
    post([this] {
        group_.reset();
        advertisedName_.reset();
    });
}

void AvahiSession::post(Task task) {
    if (!poll_) {
        return;
    }
    // Holding the poll lock while touching tasks_ keeps the UI thread and the poll thread from
    // using the queue at once.
    avahi_threaded_poll_lock(poll_.get());
    tasks_.push_back(std::move(task));
    timeval now{};
    // An elapse of zero makes the timeout due now, which wakes the poll thread to run the queue.
    api_->timeout_update(wake_, avahi_elapse_time(&now, 0, 0));
    avahi_threaded_poll_unlock(poll_.get());
}

void AvahiSession::runTasks(AvahiTimeout* timeout, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    // The timeout is disarmed first, so it fires again only after the next post().
    session->api_->timeout_update(timeout, nullptr);
    std::vector<Task> tasks;
    // Swapping the queue out runs each pending task once and leaves tasks_ empty for the next
    // post().
    tasks.swap(session->tasks_);
    for (auto& task : tasks) {
        task();
    }
}

AvahiClient* AvahiSession::ensureClient() {
    // A failed client is freed together with its browser, resolvers and group, and a new
    // connection is tried. The error code is not examined, so a failed attempt just leaves client_
    // empty and the function returns null.
    if (client_ && clientFailed_) {
        dropClient(); // the daemon went away; try a fresh connection
    }
    if (!client_) {
        clientFailed_ = false;
        int error = 0;
        client_.reset(avahi_client_new(api_, AvahiClientFlags(0), &AvahiSession::onClient, this, &error));
    }
    return client_.get();
}

void AvahiSession::dropClient() {
    closeBrowser();
    group_.reset();
    client_.reset();
}

void AvahiSession::closeBrowser() {
    resolvers_.clear();
    browser_.reset();
}

void AvahiSession::publish() {
    // Nothing happens without a name, with a group already up, or before the client runs. onClient
    // calls publish() again when the client enters the running state.
    if (!advertisedName_ || group_ || !client_ ||
        avahi_client_get_state(client_.get()) != AVAHI_CLIENT_S_RUNNING) {
        return; // published once the daemon's host name is established
    }
    group_.reset(avahi_entry_group_new(
        client_.get(), [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr));
    if (!group_) {
        return;
    }
    const QByteArray name = advertisedName_->toUtf8();
    // The service is announced on every interface and protocol at kLanHostPort, with no TXT
    // records. If adding or committing fails, the group is freed so a later running state can try
    // again.
    if (avahi_entry_group_add_service_strlst(
            group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.constData(),
            DiscoveryService::kServiceType, nullptr, nullptr, DiscoveryService::kLanHostPort, nullptr) < 0 ||
        avahi_entry_group_commit(group_.get()) < 0) {
        group_.reset();
    }
}

void AvahiSession::forgetResolver(AvahiServiceResolver* resolver) {
    // Erasing the owning pointer frees the resolver.
    std::erase_if(resolvers_, [resolver](const auto& r) { return r.get() == resolver; });
}

void AvahiSession::onClient(AvahiClient* client, AvahiClientState state, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Only the current client counts; events from any other client are ignored.
        if (session->client_.get() == client) {
            session->publish();
        }
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming its host: withdraw, and announce again once it runs.
        if (session->client_.get() == client) {
            session->group_.reset();
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        // The failure is only flagged here. The client is replaced the next time a task calls
        // ensureClient(), which is on the next browse or advertise.
        session->clientFailed_ = true;
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void AvahiSession::onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    // Events without a name are ignored; only new and removed services are acted on below.
    if (name == nullptr) {
        return;
    }
    if (event == AVAHI_BROWSER_NEW) {
        // Each new service gets its own resolver asking for an IPv4 address. It is kept in
        // resolvers_ so that closing the browser frees it.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
            AVAHI_PROTO_INET, AvahiLookupFlags(0), &AvahiSession::onResolve, session);
        if (resolver != nullptr) {
            session->resolvers_.emplace_back(resolver);
        }
    } else if (event == AVAHI_BROWSER_REMOVE) {
        DiscoveryService* owner = &session->owner_;
        // The round number is captured now, so a removal from a round the owner has moved past is
        // discarded there.
        QMetaObject::invokeMethod(
            owner,
            [owner, generation = session->browseGeneration_, lostName = QString::fromUtf8(name)] {
                owner->onLost(generation, lostName);
            },
            Qt::QueuedConnection);
    }
}

void AvahiSession::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                             AvahiResolverEvent event, const char* name, const char*, const char*,
                             const char*, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                             AvahiLookupResultFlags, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    if (event == AVAHI_RESOLVER_FOUND && name != nullptr) {
        // The address stays empty when none is given or it cannot be printed; DiscoveredHostList
        // then refuses the host.
        DiscoveredHost host{QString::fromUtf8(name), QString(), port};
        if (address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            if (avahi_address_snprint(text, sizeof text, address) != nullptr) {
                host.host = QString::fromUtf8(text);
            }
        }
        DiscoveryService* owner = &session->owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, generation = session->browseGeneration_, host] { owner->onResolved(generation, host); },
            Qt::QueuedConnection);
    }
    // Every event ends the resolver, found or failed, so a service that fails to resolve is not
    // tried again in this round.
    session->forgetResolver(resolver); // one answer is all we need
}
