/*
 * The C-level plugin host interface the app hands to a plugin library.
 *
 * A plugin receives a KoraventPluginRegistrarRef in its registration export. The reference points to a
 * struct whose first member is a table of functions; the plugin calls the host only through that table,
 * so a plugin library links neither Qt nor the app.
 *
 * Threads:
 * - set_destruction_handler and messenger_set_handler: the UI thread.
 * - Message handlers are called on the UI thread, one message at a time.
 * - messenger_send_response and the texture functions: any thread.
 * - A pixel-buffer callback is called on the render thread; the buffer it returns must stay valid until
 *   its release_callback runs (which happens before the callback is called again).
 * - An unregistration's completion callback runs on a host thread once the host has stopped using the
 *   texture: its pixel-buffer callback is never called again and no buffer it returned is still in use.
 */
#ifndef KORAVENT_PLUGIN_REGISTRAR_H
#define KORAVENT_PLUGIN_REGISTRAR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORAVENT_EMBEDDING_API_VERSION 1

typedef struct KoraventPluginRegistrar KoraventPluginRegistrar;
typedef KoraventPluginRegistrar* KoraventPluginRegistrarRef;

/* One incoming message awaiting its reply; answered exactly once with messenger_send_response. */
typedef struct KoraventMessageResponse KoraventMessageResponse;

typedef void (*KoraventMessageHandler)(const uint8_t* message, size_t size, KoraventMessageResponse* response,
                                       void* user_data);

typedef void (*KoraventRegistrarDestructionHandler)(KoraventPluginRegistrarRef registrar);

/* A picture: rows top to bottom, stride width * 4, bytes R, G, B, A. */
typedef struct KoraventPixelBuffer {
    const uint8_t* buffer;
    size_t width;
    size_t height;
    /* Called once the host is done reading the buffer; may be null. */
    void (*release_callback)(void* release_context);
    void* release_context;
} KoraventPixelBuffer;

/* Gives the latest picture (or null when there is none); width and height are the size the host would
 * like and may be ignored. */
typedef const KoraventPixelBuffer* (*KoraventPixelBufferCallback)(size_t width, size_t height,
                                                                  void* user_data);

typedef void (*KoraventTextureUnregisteredCallback)(void* user_data);

typedef struct KoraventPluginRegistrarApi {
    /* sizeof(KoraventPluginRegistrarApi) as the host built it; later versions only append. */
    size_t struct_size;
    uint32_t version;

    /* The handler runs when the host destroys the registrar (at app exit), before the messenger and
     * the texture registrar go away. */
    void (*set_destruction_handler)(KoraventPluginRegistrarRef registrar,
                                    KoraventRegistrarDestructionHandler handler);

    /* Installs (or with a null handler removes) the handler of a channel; one handler per channel. */
    void (*messenger_set_handler)(KoraventPluginRegistrarRef registrar, const char* channel,
                                  KoraventMessageHandler handler, void* user_data);
    /* Answers a message; an empty reply (size 0) means "not implemented". Consumes the response. */
    void (*messenger_send_response)(KoraventPluginRegistrarRef registrar, KoraventMessageResponse* response,
                                    const uint8_t* data, size_t size);

    /* Registers a pixel-buffer texture; returns its id (> 0), or -1 on failure. */
    int64_t (*texture_register_pixel_buffer)(KoraventPluginRegistrarRef registrar,
                                             KoraventPixelBufferCallback callback, void* user_data);
    /* A new picture is ready; false for an unknown id. */
    bool (*texture_mark_frame_available)(KoraventPluginRegistrarRef registrar, int64_t texture_id);
    /* Removes the texture; the callback (may be null) runs once the host no longer uses it, also for an
     * unknown id. */
    void (*texture_unregister)(KoraventPluginRegistrarRef registrar, int64_t texture_id,
                               KoraventTextureUnregisteredCallback callback, void* user_data);
} KoraventPluginRegistrarApi;

struct KoraventPluginRegistrar {
    const KoraventPluginRegistrarApi* api;
};

/* The export every plugin library offers. */
typedef void (*KoraventPluginRegisterFunction)(KoraventPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif /* KORAVENT_PLUGIN_REGISTRAR_H */
