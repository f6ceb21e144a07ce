// The CRTC gamma ramps saved while the privacy screen is on, kept in a file so that the next start
// after a crash can bring the screens back. One file per X display, under $XDG_RUNTIME_DIR/koravent
// (else $XDG_STATE_HOME/koravent, else ~/.local/state/koravent); mode 0600, replaced atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace koravent::media {

struct CrtcGammaRamp {
    uint32_t crtc = 0;
    std::vector<uint16_t> red;
    std::vector<uint16_t> green;
    std::vector<uint16_t> blue;
};

class GammaRampFile {
public:
    // For the display named by $DISPLAY; empty when no folder can be named.
    static std::filesystem::path pathForDisplay();

    static bool save(const std::filesystem::path& path, const std::vector<CrtcGammaRamp>& ramps);
    // None when the file is missing or malformed.
    static std::optional<std::vector<CrtcGammaRamp>> load(const std::filesystem::path& path);
};

} // namespace koravent::media
