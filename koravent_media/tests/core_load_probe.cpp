// Loads the plugin library into a fresh process through a minimal C registrar (no Qt), calls a few
// media methods and prints the replies and every loaded libkoravent_ffi.so, one per line:
//   reply <method> success <value> | reply <method> error <code> <message> | reply <method> notimplemented
//   core <path>
// Usage: core_load_probe [--preload CORE] PLUGIN
#include "koravent_embedding/koravent_plugin_registrar.h"
#include "koravent_embedding/standard_codec.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace koravent::embedding;

namespace {

// Acts as a minimal host for the plugin: it fills a C registrar function table, keeps in globals
// the handler, user data and destruction handler the plugin registers, and captures each reply in
// lastReply. main optionally preloads a core globally, loads the plugin locally, registers it,
// sends three method calls and decodes each reply into one line of output. Afterwards it lists
// every loaded libkoravent_ffi.so and runs the destruction handler. Exit code 2 means a usage or
// load failure, and 3 means the plugin registered no handler.
KoraventMessageHandler channelHandler = nullptr;
void* channelUserData = nullptr;
KoraventRegistrarDestructionHandler destructionHandler = nullptr;
std::vector<uint8_t> lastReply;
int64_t nextTextureId = 1;

void setDestructionHandler(KoraventPluginRegistrarRef, KoraventRegistrarDestructionHandler handler) {
    destructionHandler = handler;
}
void setHandler(KoraventPluginRegistrarRef, const char*, KoraventMessageHandler handler, void* userData) {
    channelHandler = handler;
    channelUserData = userData;
}
void sendResponse(KoraventPluginRegistrarRef, KoraventMessageResponse*, const uint8_t* data, size_t size) {
    // This copies the reply, so callMethod can decode it after the handler returns.
    lastReply.assign(data, data + size);
}
int64_t registerTexture(KoraventPluginRegistrarRef, KoraventPixelBufferCallback, void*) {
    // Texture ids are handed out in increasing order from 1, so each registration gets a distinct
    // id.
    return nextTextureId++;
}
bool markFrame(KoraventPluginRegistrarRef, int64_t) {
    return true;
}
void unregisterTexture(KoraventPluginRegistrarRef, int64_t, KoraventTextureUnregisteredCallback callback,
                       void* userData) {
    // The unregister callback runs immediately, so anything the plugin releases in it is released
    // before unregisterTexture returns.
    if (callback != nullptr) {
        callback(userData);
    }
}

// The size and API version come first, and the function pointers follow in the order of the
// struct's fields; this aggregate initialisation depends on that order.
const KoraventPluginRegistrarApi kApi = {sizeof(KoraventPluginRegistrarApi),
                                         KORAVENT_EMBEDDING_API_VERSION,
                                         &setDestructionHandler,
                                         &setHandler,
                                         &sendResponse,
                                         &registerTexture,
                                         &markFrame,
                                         &unregisterTexture};
KoraventPluginRegistrar registrar{&kApi};

std::string describe(const EncodableValue& value) {
    if (value.isNull()) {
        return "null";
    }
    if (const auto* flag = value.getIf<bool>()) {
        return *flag ? "true" : "false";
    }
    // Only null, bools and values for which integer() returns something are printed; anything else
    // becomes "other".
    if (const auto integer = value.integer()) {
        return std::to_string(*integer);
    }
    return "other";
}

void callMethod(const char* method, int64_t handle) {
    const EncodableValue arguments(EncodableMap{{EncodableValue("handleAddress"), EncodableValue(handle)}});
    const std::vector<uint8_t> message = StandardMethodCodec::encodeMethodCall({method, arguments});
    // Any non-null pointer will do: this registrar answers synchronously and never dereferences it.
    static int responseToken = 0;
    // Clearing first means a handler that never calls sendResponse leaves an empty reply, which
    // decodes as not implemented.
    lastReply.clear();
    channelHandler(message.data(), message.size(), reinterpret_cast<KoraventMessageResponse*>(&responseToken),
                   channelUserData);
    const auto reply = StandardMethodCodec::decodeEnvelope(lastReply);
    if (!reply) {
        std::printf("reply %s unreadable\n", method);
    } else if (const auto* success = std::get_if<MethodSuccess>(&*reply)) {
        std::printf("reply %s success %s\n", method, describe(success->result).c_str());
    } else if (const auto* error = std::get_if<MethodError>(&*reply)) {
        std::printf("reply %s error %s %s\n", method, error->code.c_str(), error->message.c_str());
    } else {
        std::printf("reply %s notimplemented\n", method);
    }
}

int printCore(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    // The main program's entry can have an empty name with no slash, so it is skipped.
    const char* slash = name != nullptr ? std::strrchr(name, '/') : nullptr;
    // Only the part after the last slash is compared, so the printed full path tells the tests
    // which copy was loaded.
    if (slash != nullptr && std::strcmp(slash + 1, "libkoravent_ffi.so") == 0) {
        std::printf("core %s\n", name);
    }
    // Returning 0 keeps dl_iterate_phdr going through every loaded object.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int next = 1;
    if (argc > 2 && std::strcmp(argv[1], "--preload") == 0) {
        // RTLD_GLOBAL makes this core count as already loaded when the plugin searches for its
        // core.
        if (dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            std::fprintf(stderr, "preload failed: %s\n", dlerror());
            return 2;
        }
        next = 3;
    }
    if (next >= argc) {
        std::fprintf(stderr, "usage: core_load_probe [--preload CORE] PLUGIN\n");
        return 2;
    }
    // RTLD_LOCAL keeps the plugin's own symbols out of the global namespace.
    void* plugin = dlopen(argv[next], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "plugin: %s\n", dlerror());
        return 2;
    }
    const auto registerPlugin = reinterpret_cast<KoraventPluginRegisterFunction>(
        dlsym(plugin, "KoraventMediaPluginRegisterWithRegistrar"));
    if (registerPlugin == nullptr) {
        return 2;
    }
    registerPlugin(&registrar);
    if (channelHandler == nullptr) {
        return 3;
    }
    callMethod("startHostCapture", 1);
    callMethod("createRemoteSurface", 1);
    callMethod("startAudioPlayback", 1);
    // The list is taken after the calls, so a core loaded while handling a call is included.
    dl_iterate_phdr(&printCore, nullptr);
    // The destruction handler runs last, after the output is complete, so the plugin can release
    // what it set up.
    if (destructionHandler != nullptr) {
        destructionHandler(&registrar);
    }
    std::fflush(stdout);
    return 0;
}
