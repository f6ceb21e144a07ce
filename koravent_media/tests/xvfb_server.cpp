/*
 * Runs a private Xvfb server for tests and draws on it. XvfbServer either lets Xvfb choose a free
 * display through -displayfd or tries numbers derived from the process id until one starts, and it
 * stops the child with SIGTERM. restart() relaunches on the same number, and run() executes a
 * shell command with DISPLAY set. XPainter is a separate client that paints the root window, sets
 * its cursor and warps the pointer, and it makes a round trip after each change so the server has
 * applied it before the call returns.
 */
#include "xvfb_server.h"

#include "capture/x_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace video_test {

XvfbServer::XvfbServer(std::string screen, Number number) {
    if (number == Number::AnyFree) {
        launch(screen, true);
        return;
    }
    // Tries up to 20 numbers while isRunning() reports false. For pid 1000, attempt 0 gives 400
    // and attempt 1 gives 437; every number falls in 400..899.
    for (int attempt = 0; attempt < 20 && !isRunning(); ++attempt) {
        number_ = 400 + (getpid() + attempt * 37) % 500;
        launch(screen, false);
    }
}

bool XvfbServer::isChildAlive() {
    if (pid_ <= 0) {
        return false;
    }
    // Reaps the child if it has exited and clears pid_, so stop() never signals a reaped process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

XvfbServer::~XvfbServer() {
    stop();
}

bool XvfbServer::launch(const std::string& screen, bool useDisplayFd) {
    int fds[2] = {-1, -1};
    if (useDisplayFd && pipe(fds) != 0) {
        return false;
    }
    // Both strings are built before fork so the child only has to call exec.
    const std::string fdText = std::to_string(fds[1]);
    const std::string displayText = ":" + std::to_string(number_);
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (useDisplayFd) {
            close(fds[0]);
            // Xvfb writes the display number it chose, followed by a newline, to the pipe's write
            // end.
            execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-noreset",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", displayText.c_str(), "-screen", "0", screen.c_str(), "-noreset",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
        }
        // Reached only if exec fails; the child exits without running parent cleanup.
        _exit(127);
    }
    if (!useDisplayFd) {
        // Ready once a client can connect while our child still runs (a taken number makes it exit).
        for (int i = 0; i < 100 && isChildAlive(); ++i) {
            xcb_connection_t* c = koravent::media::connectXSerialised(displayText.c_str(), nullptr);
            const bool ok = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            if (ok && isChildAlive()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return false;
    }
    // The parent closes its write end so that read returns end-of-file if the child dies without
    // writing.
    close(fds[1]);
    std::string text;
    pollfd descriptor{fds[0], POLLIN, 0};
    // Reads one byte at a time until a newline, end-of-file, or 15 s with no data.
    while (poll(&descriptor, 1, 15000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        text += c;
    }
    close(fds[0]);
    // An empty text means Xvfb reported no display, so the child is stopped.
    if (text.empty()) {
        stop();
        return false;
    }
    number_ = std::stoi(text);
    return true;
}

void XvfbServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

bool XvfbServer::restart(const std::string& screen) {
    stop();
    // Relaunches without -displayfd so the display number, and any DISPLAY already handed out,
    // stay the same.
    return launch(screen, false);
}

int XvfbServer::run(const std::string& command) const {
    // Output is discarded; the result is std::system's status for the shell line.
    const std::string line = "DISPLAY=" + display() + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

XPainter::XPainter(const std::string& display) {
    int screenNumber = 0;
    connection_ = koravent::media::connectXSerialised(display.c_str(), &screenNumber);
    // Root and depth are read from the first screen in the setup, and only when the connection has
    // no error.
    if (xcb_connection_has_error(connection_) == 0) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        depth_ = screen->root_depth;
    }
}

XPainter::~XPainter() {
    xcb_disconnect(connection_);
}

bool XPainter::isConnected() const {
    return xcb_connection_has_error(connection_) == 0;
}

void XPainter::sync() {
    // GetInputFocus is a cheap round trip; the reply is not needed and is freed.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XPainter::paint(uint32_t left, uint32_t top, uint32_t width, uint32_t height, const Pattern& pattern) {
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, root_, 0, nullptr);
    constexpr uint32_t kRows = 32;
    // Pixels are sent 32 rows at a time as 32-bit values, which keeps each PutImage request
    // bounded: a height of 70 goes out as strips of 32, 32 and 6 rows.
    std::vector<uint32_t> strip(size_t{width} * kRows);
    for (uint32_t y0 = 0; y0 < height; y0 += kRows) {
        const uint32_t rows = std::min(kRows, height - y0);
        for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // The pattern is called with absolute screen coordinates, not offsets within the
                // rectangle.
                strip[size_t{y} * width + x] = pattern(left + x, top + y0 + y);
            }
        }
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(left), static_cast<int16_t>(top + y0),
                      0, depth_, static_cast<uint32_t>(size_t{width} * rows * 4),
                      reinterpret_cast<const uint8_t*>(strip.data()));
    }
    xcb_free_gc(connection_, gc);
    sync();
}

void XPainter::setSquarePointer(uint16_t size, uint16_t hotX, uint16_t hotY) {
    const xcb_pixmap_t source = xcb_generate_id(connection_);
    const xcb_pixmap_t mask = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 1, source, root_, size, size);
    xcb_create_pixmap(connection_, 1, mask, root_, size, size);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    const uint32_t ones = 1;
    // One depth-1 graphics context with foreground 1 fills both pixmaps, setting every source and
    // mask bit.
    xcb_create_gc(connection_, gc, source, XCB_GC_FOREGROUND, &ones);
    const xcb_rectangle_t all{0, 0, size, size};
    xcb_poly_fill_rectangle(connection_, source, gc, 1, &all);
    xcb_poly_fill_rectangle(connection_, mask, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(connection_);
    // Foreground black, background white: every source bit set, so the square is black.
    xcb_create_cursor(connection_, cursor, source, mask, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, hotX, hotY);
    xcb_change_window_attributes(connection_, root_, XCB_CW_CURSOR, &cursor);
    xcb_free_gc(connection_, gc);
    // The pixmaps and graphics context are freed once the cursor exists; the cursor stays set on
    // the root.
    xcb_free_pixmap(connection_, source);
    xcb_free_pixmap(connection_, mask);
    sync();
}

void XPainter::movePointer(int16_t x, int16_t y) {
    // With no source window the warp is absolute, moving the pointer to (x, y) on the root.
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
    sync();
}

} // namespace video_test
