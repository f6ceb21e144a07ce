// The app's plugin host with the media plugin loaded from beside the program. A plugin that fails to
// load leaves one debug line and an app without remote media. Create it after the application object
// and before the views, so it is destroyed after them; UI thread.
#pragma once

#include "embedder_host.h"

#include <QString>

class MediaPluginHost {
public:
    static constexpr const char* kLibraryFileName = "libkoravent_media_plugin.so";
    static constexpr const char* kRegisterSymbol = "KoraventMediaPluginRegisterWithRegistrar";

    // Loads libkoravent_media_plugin.so from the program's folder.
    MediaPluginHost();
    explicit MediaPluginHost(const QString& libraryPath);

    bool isLoaded() const { return loaded_; }
    koravent::embedding::EmbedderHost& host() { return host_; }

private:
    koravent::embedding::EmbedderHost host_;
    bool loaded_ = false;
};
