// Test helper: listens on UDP ports 9 and 7 (all IPv4 addresses) and appends one line per datagram,
// "<port> <hex bytes>", to the given file. Prints "ready" once both ports are bound. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

// Binds an IPv4 datagram socket to the port on every local address. It prints the errno text and
// returns -1 if creating or binding the socket fails.
int bindUdp(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("wol_listener: bind");
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wol_listener <capture file>\n");
        return 2;
    }
    // ports[i] names the port of fds[i], so each line is labelled with the socket it came from.
    std::array<pollfd, 2> fds{{{bindUdp(9), POLLIN, 0}, {bindUdp(7), POLLIN, 0}}};
    const std::array<int, 2> ports{9, 7};
    if (fds[0].fd < 0 || fds[1].fd < 0) {
        return 1;
    }
    // Append mode keeps earlier lines, which is why the test checks that the file is empty before
    // sending.
    std::FILE* out = std::fopen(argv[1], "a");
    if (out == nullptr) {
        std::perror("wol_listener: capture file");
        return 1;
    }
    // "ready" is printed only after both binds and the file open succeed, so a waiting caller
    // knows no datagram can be missed.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        // The timeout is infinite, and a failed poll, such as one interrupted by a signal, is
        // simply retried.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            std::array<unsigned char, 2048> buffer{};
            const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            std::fprintf(out, "%d ", ports[i]);
            for (ssize_t j = 0; j < n; ++j) {
                std::fprintf(out, "%02x", buffer[static_cast<std::size_t>(j)]);
            }
            std::fprintf(out, "\n");
            // Flushing each line lets the test read the capture while the listener keeps running.
            std::fflush(out);
        }
    }
}
