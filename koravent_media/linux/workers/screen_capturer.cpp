/*
 * Delegates creation to the X11 capturer's factory, passing the handle and error text straight
 * through.
 */
#include "screen_capturer.h"

#include "../capture/x11_screen_capturer.h"

namespace koravent::media {

std::unique_ptr<ScreenCapturer> ScreenCapturer::create(void* handle, std::string& errorText) {
    return X11ScreenCapturer::create(handle, errorText);
}

} // namespace koravent::media
