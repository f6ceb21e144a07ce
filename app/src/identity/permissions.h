// KoraventPerms: the permission bits granted to an admitted viewer, and their short Turkish description
// used in the audit log.
#pragma once

#include <QString>

class KoraventPerms {
public:
    static constexpr int kView = 1;
    static constexpr int kControl = 2;
    static constexpr int kFiles = 4;
    static constexpr int kClipboard = 8;
    static constexpr int kAudio = 16;
    static constexpr int kCommands = 32;
    static constexpr int kTunnel = 64;
    static constexpr int kAll = 127;

    // "yok" for 0, "tam" for 127, otherwise the names of the set bits in ascending order joined by "+".
    static QString describe(int bits);
};
