// Loads a plugin library and calls its registration export with a new registrar of the host.
#pragma once

#include "embedder_host.h"

#include <QString>

namespace koravent::embedding {

// Gives an empty string on success, else the reason. A library that failed leaves the host unchanged.
// A loaded library is never unloaded: its code runs until the host destroys the registrar, which may be
// at process exit, and its texture and message callbacks live in it.
QString loadPluginLibrary(EmbedderHost& host, const QString& libraryPath, const char* registerSymbol);

} // namespace koravent::embedding
