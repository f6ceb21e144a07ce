#include "x_monitor_grabber.h"

#include "video_limits.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace koravent::media {

namespace {

template <typename T> using Reply = CHandle<T, free>;
using Event = CHandle<xcb_generic_event_t, free>;
using Error = CHandle<xcb_generic_error_t, free>;

// Damage closer together than this is gathered into one picture (60 pictures a second at most).
constexpr auto kMinChangeInterval = std::chrono::microseconds(16'600);

} // namespace

XMonitorGrabber::XMonitorGrabber(XDisplay& display, const XMonitor& monitor)
    : display_(display), monitor_(monitor) {
    const auto even = evenSize(monitor.width, monitor.height);
    width_ = even.width;
    height_ = even.height;
}

XMonitorGrabber::~XMonitorGrabber() {
    xcb_connection_t* c = display_.connection();
    if (damage_ != 0 && display_.connectionError() == 0) {
        xcb_damage_destroy(c, damage_);
    }
    detachSharedMemory();
    xcb_flush(c);
}

std::unique_ptr<XMonitorGrabber> XMonitorGrabber::create(XDisplay& display, const XMonitor& monitor,
                                                         std::string& failedStep, uint32_t& errorCode) {
    std::unique_ptr<XMonitorGrabber> grabber(new XMonitorGrabber(display, monitor));
    if (grabber->width_ == 0 || grabber->height_ == 0 || !display.hasBgrxPixels()) {
        failedStep = display.hasBgrxPixels() ? "monitor size" : "pixmap format";
        errorCode = 0;
        return nullptr;
    }
    xcb_connection_t* c = display.connection();
    if (display.hasDamage()) {
        grabber->damage_ = xcb_generate_id(c);
        const Error error(xcb_request_check(c, xcb_damage_create_checked(c, grabber->damage_, display.root(),
                                                                         XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
        if (error != nullptr) {
            grabber->damage_ = 0;
            failedStep = "xcb_damage_create";
            errorCode = error->error_code;
            return nullptr;
        }
    }
    if (!display.hasShm() || !grabber->attachSharedMemory()) {
        grabber->ownPixels_.resize(size_t{grabber->width_} * grabber->height_ * 4);
        grabber->pixels_ = grabber->ownPixels_;
    }
    if (display.connectionError() != 0) {
        failedStep = "xcb_connection";
        errorCode = static_cast<uint32_t>(display.connectionError());
        return nullptr;
    }
    return grabber;
}

bool XMonitorGrabber::attachSharedMemory() {
    const size_t size = size_t{width_} * height_ * 4;
    shmId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId_ < 0) {
        return false;
    }
    void* address = shmat(shmId_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId_, IPC_RMID, nullptr);
        shmId_ = -1;
        return false;
    }
    shmAddress_ = static_cast<uint8_t*>(address);
    xcb_connection_t* c = display_.connection();
    segment_ = xcb_generate_id(c);
    const Error error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment_, static_cast<uint32_t>(shmId_), 0)));
    // Marked for removal now: the segment goes away with its last user, even after a crash.
    shmctl(shmId_, IPC_RMID, nullptr);
    if (error != nullptr) {
        segment_ = 0;
        detachSharedMemory();
        return false;
    }
    pixels_ = {shmAddress_, size};
    return true;
}

void XMonitorGrabber::detachSharedMemory() {
    if (segment_ != 0 && display_.connectionError() == 0) {
        xcb_shm_detach(display_.connection(), segment_);
    }
    segment_ = 0;
    if (shmAddress_ != nullptr) {
        shmdt(shmAddress_);
        shmAddress_ = nullptr;
    }
    shmId_ = -1;
    pixels_ = {};
}

bool XMonitorGrabber::isOnMonitor(const xcb_rectangle_t& area) const {
    return area.x < monitor_.x + static_cast<int32_t>(monitor_.width) && monitor_.x < area.x + area.width &&
           area.y < monitor_.y + static_cast<int32_t>(monitor_.height) && monitor_.y < area.y + area.height;
}

XMonitorGrabber::Wait XMonitorGrabber::drainEvents() {
    xcb_connection_t* c = display_.connection();
    Wait result = Wait::Timeout;
    while (const Event event{xcb_poll_for_event(c)}) {
        const uint8_t type = event->response_type & 0x7F;
        if (display_.hasDamage() && type == display_.damageEventBase() + XCB_DAMAGE_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            // Taking the damage re-arms the notification for the next change.
            xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
            isDamaged_ = isDamaged_ || isOnMonitor(notify->area);
        } else if (display_.randrEventBase() != 0 &&
                   (type == display_.randrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                    type == display_.randrEventBase() + XCB_RANDR_NOTIFY)) {
            result = Wait::AccessLost;
        }
    }
    xcb_flush(c);
    if (display_.connectionError() != 0) {
        return Wait::ConnectionLost;
    }
    return result;
}

XMonitorGrabber::Wait XMonitorGrabber::waitForChange(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Wait drained = drainEvents();
        if (drained != Wait::Timeout) {
            return drained;
        }
        if (!display_.hasDamage()) {
            isDamaged_ = true; // no way to know: every pass takes a picture
        }
        const auto now = Clock::now();
        const auto due = lastChange_ + kMinChangeInterval;
        if (isDamaged_ && now >= due) {
            isDamaged_ = false;
            lastChange_ = now;
            return Wait::Changed;
        }
        if (now >= deadline) {
            return Wait::Timeout;
        }
        const auto until = isDamaged_ ? std::min(deadline, due) : deadline;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd descriptor{xcb_get_file_descriptor(display_.connection()), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::max<int64_t>(waitMs, 0)));
    }
}

bool XMonitorGrabber::grab(uint32_t& errorCode) {
    xcb_connection_t* c = display_.connection();
    const auto x = static_cast<int16_t>(monitor_.x);
    const auto y = static_cast<int16_t>(monitor_.y);
    const auto w = static_cast<uint16_t>(width_);
    const auto h = static_cast<uint16_t>(height_);
    xcb_generic_error_t* rawError = nullptr;
    if (shmAddress_ != nullptr) {
        const Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, display_.root(), x, y, w, h, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            &rawError));
        const Error error(rawError);
        errorCode = error ? error->error_code : static_cast<uint32_t>(display_.connectionError());
        return reply != nullptr;
    }
    const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display_.root(), x, y, w, h, ~0U), &rawError));
    const Error error(rawError);
    if (reply == nullptr || reply->depth < 24 ||
        static_cast<size_t>(xcb_get_image_data_length(reply.get())) < ownPixels_.size()) {
        errorCode = error ? error->error_code : static_cast<uint32_t>(display_.connectionError());
        return false;
    }
    std::memcpy(ownPixels_.data(), xcb_get_image_data(reply.get()), ownPixels_.size());
    return true;
}

} // namespace koravent::media
