/*
 * Opens the library with dlopen, looks up the named registration export and calls it with a new
 * registrar from the host. A failure at either step returns dlerror's text or a message naming the
 * missing export.
 */
#include "plugin_loader.h"

#include <QFile>

#include <dlfcn.h>

namespace koravent::embedding {

QString loadPluginLibrary(EmbedderHost& host, const QString& libraryPath, const char* registerSymbol) {
    // Deliberately never dlclose'd (see the header).
    void* library = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        return QString::fromLocal8Bit(reason != nullptr ? reason : "dlopen failed");
    }
    const auto registerFunction =
        reinterpret_cast<KoraventPluginRegisterFunction>(dlsym(library, registerSymbol));
    // With no export found, no registrar is created.
    if (registerFunction == nullptr) {
        return QStringLiteral("%1 has no export %2").arg(libraryPath, QString::fromLatin1(registerSymbol));
    }
    registerFunction(host.createRegistrar().ref());
    return {};
}

} // namespace koravent::embedding
