#include "gamma_ramp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace koravent::media {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'G', 'A', 'M', 'M', 'A', '1'};
constexpr uint32_t kMaxCrtcs = 64;
constexpr uint32_t kMaxRampSize = 65536;

template <typename T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <typename T> bool take(const std::string& in, size_t& offset, T& value) {
    if (in.size() - offset < sizeof(value)) {
        return false;
    }
    std::memcpy(&value, in.data() + offset, sizeof(value));
    offset += sizeof(value);
    return true;
}

std::filesystem::path baseFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        return std::filesystem::path(runtime) / "koravent";
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return std::filesystem::path(state) / "koravent";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local/state/koravent";
    }
    return {};
}

} // namespace

std::filesystem::path GammaRampFile::pathForDisplay() {
    std::filesystem::path folder = baseFolder();
    if (folder.empty()) {
        return {};
    }
    const char* display = std::getenv("DISPLAY");
    std::string name = "privacy-gamma-";
    for (const char c : std::string(display != nullptr ? display : "")) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return folder / (name + ".bin");
}

bool GammaRampFile::save(const std::filesystem::path& path, const std::vector<CrtcGammaRamp>& ramps) {
    std::string data(kMagic, sizeof(kMagic));
    put(data, static_cast<uint32_t>(ramps.size()));
    for (const CrtcGammaRamp& ramp : ramps) {
        put(data, ramp.crtc);
        put(data, static_cast<uint32_t>(ramp.red.size()));
        for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue}) {
            data.append(reinterpret_cast<const char*>(channel->data()), channel->size() * sizeof(uint16_t));
        }
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::filesystem::path temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool isWritten =
        ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!isWritten || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

std::optional<std::vector<CrtcGammaRamp>> GammaRampFile::load(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() < sizeof(kMagic) || std::memcmp(data.data(), kMagic, sizeof(kMagic)) != 0) {
        return std::nullopt;
    }
    size_t offset = sizeof(kMagic);
    uint32_t count = 0;
    if (!take(data, offset, count) || count > kMaxCrtcs) {
        return std::nullopt;
    }
    std::vector<CrtcGammaRamp> ramps(count);
    for (CrtcGammaRamp& ramp : ramps) {
        uint32_t size = 0;
        if (!take(data, offset, ramp.crtc) || !take(data, offset, size) || size > kMaxRampSize ||
            data.size() - offset < size_t{size} * 3 * sizeof(uint16_t)) {
            return std::nullopt;
        }
        for (auto* channel : {&ramp.red, &ramp.green, &ramp.blue}) {
            channel->resize(size);
            std::memcpy(channel->data(), data.data() + offset, size_t{size} * sizeof(uint16_t));
            offset += size_t{size} * sizeof(uint16_t);
        }
    }
    return ramps;
}

} // namespace koravent::media
