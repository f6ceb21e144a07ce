/*
 * Turns a permission bit set into its short text: fixed words for none and for all, otherwise the
 * names of the set bits. Example: 5 sets kView and kFiles and gives "görüntü+dosya"; bits above 64
 * have no name and are skipped.
 */
#include "identity/permissions.h"

#include <QStringList>

#include <array>
#include <utility>

QString KoraventPerms::describe(int bits) {
    if (bits == 0) {
        return QStringLiteral("yok");
    }
    if (bits == kAll) {
        return QStringLiteral("tam");
    }
    static const std::array<std::pair<int, const char*>, 7> names = {{
        {kView, "görüntü"},
        {kControl, "kontrol"},
        {kFiles, "dosya"},
        {kClipboard, "pano"},
        {kAudio, "ses"},
        {kCommands, "komut"},
        {kTunnel, "tünel"},
    }};
    QStringList parts;
    for (const auto& [bit, name] : names) {
        if ((bits & bit) != 0) {
            parts << QString::fromUtf8(name);
        }
    }
    return parts.join(QLatin1Char('+'));
}
