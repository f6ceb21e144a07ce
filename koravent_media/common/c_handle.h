// One owner type for every C handle (xcb replies, FFmpeg contexts, ...): a unique_ptr whose deleter
// calls the library's own release function.
#pragma once

#include <memory>

namespace koravent::media {

template <auto Release> struct CReleaser {
    template <typename T> void operator()(T* pointer) const noexcept {
        if (pointer != nullptr) {
            Release(pointer);
        }
    }
};

template <typename T, auto Release> using CHandle = std::unique_ptr<T, CReleaser<Release>>;

// For libraries whose release function takes the address of the pointer (av_frame_free & co).
template <auto ReleaseByAddress> struct CAddressReleaser {
    template <typename T> void operator()(T* pointer) const noexcept {
        if (pointer != nullptr) {
            ReleaseByAddress(&pointer);
        }
    }
};

template <typename T, auto ReleaseByAddress>
using CAddressHandle = std::unique_ptr<T, CAddressReleaser<ReleaseByAddress>>;

} // namespace koravent::media
