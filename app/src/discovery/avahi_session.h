// AvahiSession: the avahi-client side of DiscoveryService. It owns avahi's poll thread; every avahi call
// runs there (posted as a task), and browse results go back to the owner on the UI thread. Internal.
#pragma once

#include <QString>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class DiscoveryService;

template <auto Free> using AvahiFree = std::integral_constant<decltype(Free), Free>;
template <typename T, auto Free> using AvahiPtr = std::unique_ptr<T, AvahiFree<Free>>;

class AvahiSession {
public:
    explicit AvahiSession(DiscoveryService& owner);
    ~AvahiSession(); // joins avahi's thread, then frees every avahi object
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // UI thread. Events of this browse round carry `generation` back to the owner.
    void browse(quint64 generation);
    void stopBrowsing();
    void advertise(const QString& name);
    void stopAdvertising();

private:
    using Task = std::function<void()>;
    void post(Task task);
    static void runTasks(AvahiTimeout* timeout, void* self);

    // Avahi's thread only.
    AvahiClient* ensureClient();
    void dropClient();
    void closeBrowser();
    void publish();
    void forgetResolver(AvahiServiceResolver* resolver);
    static void onClient(AvahiClient* client, AvahiClientState state, void* self);
    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* self);
    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* hostName, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags flags, void* self);

    DiscoveryService& owner_;
    AvahiPtr<AvahiThreadedPoll, &avahi_threaded_poll_free> poll_;
    const AvahiPoll* api_ = nullptr;
    AvahiTimeout* wake_ = nullptr; // belongs to poll_
    std::vector<Task> tasks_;      // guarded by avahi's poll lock

    AvahiPtr<AvahiClient, &avahi_client_free> client_;
    bool clientFailed_ = false;
    AvahiPtr<AvahiServiceBrowser, &avahi_service_browser_free> browser_;
    quint64 browseGeneration_ = 0;
    std::vector<AvahiPtr<AvahiServiceResolver, &avahi_service_resolver_free>> resolvers_;
    AvahiPtr<AvahiEntryGroup, &avahi_entry_group_free> group_;
    std::optional<QString> advertisedName_;
};
