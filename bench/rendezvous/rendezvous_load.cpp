// Load run of koravent-rendezvous on loopback: registers many hosts (with proofs), opens many relayed
// sessions, pushes data through them, and prints rates and memory per host and per relay (the server's
// RSS after a warm-up round and a heap trim, the kernel's TCP memory). Bounded and self-stopping; talks
// only to 127.x addresses.
#include "identity/identity.h"
#include "rendezvous_protocol.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <sodium.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace koravent::rendezvous;
using asio::experimental::as_tuple;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kSourceAddresses = 16; // 127.0.1.1 .. 127.0.1.16: enough ephemeral ports for 200k sockets

// Command-line arguments 1 to 4 override the server path, host count, relay count and traffic
// seconds. The port is always 47991.
struct Settings {
    std::string serverPath;
    int hosts = 100000;
    int relays = 1000;
    int trafficSeconds = 5;
    std::uint16_t port = 47991;
};

// The identity comes from `generateIdentity` and `id` is derived from the public key. `control`
// keeps the registration connection open for the rest of the run.
struct Host {
    koravent::core::Seed seed{};
    PublicKey publicKey{};
    std::string id;
    std::unique_ptr<tcp::socket> control;
};

// `rfind(field, 0) == 0` is a prefix test. stol skips the spaces after the field name and stops at
// " kB", so "VmRSS:   123456 kB" gives 123456. Returns 0 if the field is missing.
long readProcKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

// Kernel TCP memory in bytes (all sockets of the machine; both ends of each loopback connection).
long long kernelTcpBytes() {
    // Takes the first "mem" token, which belongs to the TCP line, and multiplies that page count
    // by 4096.
    std::ifstream in("/proc/net/sockstat");
    std::string word;
    while (in >> word) {
        if (word == "mem") {
            long long pages = 0;
            in >> pages;
            return pages * 4096;
        }
    }
    return 0;
}

// Bytes of the kernel objects every TCP connection owns (socket, inode, file, dentry, epoll entry), from
// the object sizes in /proc/slabinfo; 0 when it cannot be read. Not in any RSS, but a node must hold it.
long kernelBytesPerSocket() {
    // Each slabinfo row starts with name, active objects, total objects and object size. Header
    // lines fail the numeric parse and are skipped. One object of each listed kind is counted per
    // connection.
    std::ifstream in("/proc/slabinfo");
    std::string line;
    long tcp = 0;
    long rest = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long active = 0;
        long total = 0;
        long size = 0;
        if (!(fields >> name >> active >> total >> size)) {
            continue;
        }
        if (name == "TCP") {
            tcp = size;
        } else if (name == "sock_inode_cache" || name == "filp" || name == "dentry" ||
                   name == "eventpoll_epi") {
            rest += size;
        }
    }
    // Returns 0 when the file could not be read or had no TCP row.
    return tcp > 0 ? tcp + rest : 0;
}

// Asks the server for its SIGUSR1 report (it trims its heap first) and waits for the line; returns the
// number of registered hosts it states, or -1.
long serverReport(pid_t pid, const std::string& logPath) {
    // Re-reads the whole log each time, counting "stats hosts=" lines and keeping the number from
    // the last one; +12 skips that 12-character prefix. A count taken before the signal lets the
    // loop spot the new line. It waits up to 200 × 25 ms = 5 s.
    auto reports = [&](long& hosts) {
        std::ifstream in(logPath);
        std::string line;
        long count = 0;
        while (std::getline(in, line)) {
            const auto at = line.find("stats hosts=");
            if (at != std::string::npos) {
                ++count;
                hosts = std::stol(line.substr(at + 12));
            }
        }
        return count;
    };
    long hosts = -1;
    const long before = reports(hosts);
    kill(pid, SIGUSR1);
    for (int i = 0; i < 200; ++i) {
        if (reports(hosts) > before) {
            return hosts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
}

// Messages are encoded by the caller: GCC 12 mishandles non-trivial temporaries in co_await operands.
asio::awaitable<bool> sendFrame(tcp::socket& s, std::vector<std::uint8_t> frame) {
    // The frame is taken by value, so its bytes stay alive across the suspension; success means no
    // error was reported.
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(frame), as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Reads a 2-byte big-endian length and then that many body bytes; header {0x01, 0x02} means 258
// bytes. Returns nullopt on a read error, and otherwise whatever `decodeBody` makes of the body.
asio::awaitable<std::optional<Message>> receive(tcp::socket& s) {
    std::array<std::uint8_t, 2> header{};
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(header), as_tuple(asio::use_awaitable));
    if (ec) {
        co_return std::nullopt;
    }
    std::vector<std::uint8_t> body(static_cast<std::size_t>(header[0]) << 8 | header[1]);
    auto [ec2, m] = co_await asio::async_read(s, asio::buffer(body), as_tuple(asio::use_awaitable));
    if (ec2) {
        co_return std::nullopt;
    }
    co_return decodeBody(body);
}

asio::awaitable<std::unique_ptr<tcp::socket>> connectFrom(int index, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    auto socket = std::make_unique<tcp::socket>(ex);
    const auto source = asio::ip::make_address_v4("127.0.1." + std::to_string(1 + index % kSourceAddresses));
    asio::error_code ec;
    socket->open(tcp::v4(), ec);
    socket->bind(tcp::endpoint(source, 0), ec);
    auto [cec] = co_await socket->async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                                as_tuple(asio::use_awaitable));
    co_return (ec || cec) ? nullptr : std::move(socket);
}

// Sends the id and public key, expects a Challenge, signs `proofMessage` over the nonce, id and
// key, sends the proof, and expects Registered. Any other message or any error gives false. On
// success the control socket stays in `host`.
asio::awaitable<bool> registerHost(Host& host, int index, std::uint16_t port) {
    host.control = co_await connectFrom(index, port);
    if (!host.control) {
        co_return false;
    }
    auto hello = encode(HostIdHello{host.id, host.publicKey});
    const bool sent = co_await sendFrame(*host.control, std::move(hello));
    if (!sent) {
        co_return false;
    }
    auto challenge = co_await receive(*host.control);
    if (!challenge || !std::holds_alternative<Challenge>(*challenge)) {
        co_return false;
    }
    const auto text = proofMessage(std::get<Challenge>(*challenge).nonce, host.id, host.publicKey);
    // The 64-byte Ed25519 secret key is rebuilt from the stored seed; the public key recomputed
    // alongside it is not used.
    std::array<std::uint8_t, 64> sk{};
    PublicKey pk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), host.seed.data());
    HostIdProof proof;
    crypto_sign_detached(proof.signature.data(), nullptr, text.data(), text.size(), sk.data());
    auto proofFrame = encode(proof);
    const bool proved = co_await sendFrame(*host.control, std::move(proofFrame));
    if (!proved) {
        co_return false;
    }
    auto answer = co_await receive(*host.control);
    const bool registered = answer && std::holds_alternative<Registered>(*answer);
    co_return registered;
}

// `viewer` is the side that connects to a host; `hostData` is the host's separate data connection
// for that session.
struct Relay {
    std::unique_ptr<tcp::socket> viewer;
    std::unique_ptr<tcp::socket> hostData;
};

// The order is fixed. The viewer asks for the host, the server tells the host on its control
// connection with an Incoming carrying a token, the host opens a new connection and attaches with
// that token, and only then does the viewer expect Accepted. The offsets +7 and +3 move the two
// new sockets onto different source addresses.
asio::awaitable<bool> openRelay(Host& host, Relay& relay, int index, std::uint16_t port) {
    relay.viewer = co_await connectFrom(index + 7, port);
    if (!relay.viewer) {
        co_return false;
    }
    auto ask = encode(ViewerConnect{host.id});
    const bool asked = co_await sendFrame(*relay.viewer, std::move(ask));
    if (!asked) {
        co_return false;
    }
    auto incoming = co_await receive(*host.control);
    if (!incoming || !std::holds_alternative<Incoming>(*incoming)) {
        co_return false;
    }
    const Token token = std::get<Incoming>(*incoming).token;
    relay.hostData = co_await connectFrom(index + 3, port);
    if (!relay.hostData) {
        co_return false;
    }
    auto attach = encode(DataAttach{token});
    const bool attached = co_await sendFrame(*relay.hostData, std::move(attach));
    if (!attached) {
        co_return false;
    }
    auto accepted = co_await receive(*relay.viewer);
    const bool ok = accepted && std::holds_alternative<Accepted>(*accepted);
    co_return ok;
}

// Keeps writing 16 KiB chunks and checks the deadline only between writes, so the last write may
// finish after `until`.
asio::awaitable<void> pushFor(tcp::socket& from, Clock::time_point until) {
    std::vector<std::uint8_t> chunk(16384, 0x5A);
    while (Clock::now() < until) {
        auto [ec, n] = co_await asio::async_write(from, asio::buffer(chunk), as_tuple(asio::use_awaitable));
        if (ec) {
            break;
        }
    }
}

// All drains add to the same counter. That needs no atomic because every coroutine runs on the
// single thread driving the io_context.
asio::awaitable<void> drain(tcp::socket& to, std::uint64_t& counter, Clock::time_point until) {
    std::vector<std::uint8_t> buffer(65536);
    while (Clock::now() < until) {
        auto [ec, n] = co_await to.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
        if (ec) {
            break;
        }
        counter += n;
    }
}

// Runs `count` jobs with at most `parallel` in flight on the io_context; returns how many succeeded.
template <typename Job> int runJobs(asio::io_context& io, int count, int parallel, Job job) {
    // `next` and `ok` are shared by every worker without locks. That holds because `io.run` runs
    // on this one thread and coroutines switch only at co_await, so `next++` hands each index to
    // exactly one worker. A bool result adds 1 or 0 to `ok`.
    int next = 0;
    int ok = 0;
    for (int w = 0; w < parallel; ++w) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                while (next < count) {
                    const int i = next++;
                    ok += co_await job(i);
                }
            },
            asio::detached);
    }
    // restart is needed because the previous run ended when it ran out of work. run blocks until
    // every worker has finished, so capturing these locals by reference stays valid.
    io.restart();
    io.run();
    return ok;
}

// Starts the server as a child with generous limits and timings, its stderr going to a log beside
// the database, and waits until it accepts connections. Returns -1 if the fork fails or the server
// never listens.
pid_t startServer(const Settings& s, const std::string& dbPath) {
    std::vector<std::string> args = {s.serverPath,
                                     "--listen",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(s.port),
                                     "--db",
                                     dbPath,
                                     "--max-connections",
                                     "1000000",
                                     "--max-connections-per-source",
                                     "1000000",
                                     "--max-sessions",
                                     "100000",
                                     "--lookup-rate",
                                     "1000000",
                                     "--lookup-burst",
                                     "1000000",
                                     "--global-lookup-rate",
                                     "1000000",
                                     "--global-lookup-burst",
                                     "1000000",
                                     "--ping-interval-ms",
                                     "600000",
                                     "--dead-peer-timeout-ms",
                                     "1200000"};
    // The pointers point into `args`, which outlives execv in the child; the list ends with the
    // null entry execv requires.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string logPath = dbPath + ".log";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // the server never outlives this run
        // stderr goes to the log file, which is where `serverReport` looks for the stats lines.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
        }
        execv(s.serverPath.c_str(), argv.data());
        // `_exit` leaves the child without running the parent's destructors or flushing its
        // buffers; 127 marks a failed exec.
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    // Up to 100 probes 50 ms apart, about 5 s in total.
    for (int i = 0; i < 100; ++i) { // wait until it listens
        asio::io_context io;
        tcp::socket probe(io);
        asio::error_code ec;
        probe.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port), ec);
        if (!ec) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    s.serverPath = argc > 1 ? argv[1] : "koravent-rendezvous";
    if (argc > 2)
        s.hosts = std::stoi(argv[2]);
    if (argc > 3)
        s.relays = std::stoi(argv[3]);
    if (argc > 4)
        s.trafficSeconds = std::stoi(argv[4]);
    if (sodium_init() < 0) {
        return 1;
    }
    // Tries to raise both fd limits to 1048576; if that is refused, the soft limit is raised to
    // the current hard limit instead.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit wanted{1048576, 1048576}; // root may raise the hard limit; otherwise take what there is
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    // Allows 2 descriptors per host, 4 per relay and 100 spare. With a limit of 65536 and 1000
    // relays, hosts drop to (65536 − 4000 − 100) / 2 = 30718.
    const long needed = 2L * s.hosts + 4L * s.relays + 100;
    std::printf("fd limit %lu (need about %ld on this side)\n", static_cast<unsigned long>(limit.rlim_cur),
                needed);
    if (static_cast<long>(limit.rlim_cur) < needed) {
        s.hosts = static_cast<int>((static_cast<long>(limit.rlim_cur) - 4L * s.relays - 100) / 2);
        std::printf("reducing hosts to %d\n", s.hosts);
    }
    // The pid in the name keeps concurrent runs from sharing a database.
    const std::string db = "/tmp/koravent-rdv-bench-" + std::to_string(getpid()) + ".db";
    const pid_t server = startServer(s, db);
    if (server < 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const std::string logPath = db + ".log";
    // Each host gets a fresh identity, and its id is derived from the new public key.
    auto makeHosts = [](int count) {
        std::vector<Host> made(static_cast<std::size_t>(count));
        for (auto& h : made) {
            koravent::core::generateIdentity(h.seed, h.publicKey);
            h.id = koravent::core::deviceIdFromPublicKey(h.publicKey.data());
        }
        return made;
    };
    asio::io_context io;
    // Warm-up: a first round of hosts registers and stays, so allocator pools, the store's cache and the
    // registration path's transient memory are in the base; the measured hosts then add only their own
    // memory (hosts that had left would lend theirs to the next ones and make the figure too small).
    const int warmCount = std::max(1, std::min(500, s.hosts / 8));
    // With 100,000 hosts, min(500, 12500) gives 500 warm-up hosts; with 4 hosts, max(1, 0) gives
    // 1. Subtracting them keeps the total at the requested count.
    s.hosts -= warmCount;
    std::vector<Host> warm = makeHosts(warmCount);
    const int warmRegistered = runJobs(io, warmCount, 512, [&](int i) {
        return registerHost(warm[static_cast<std::size_t>(i)], i, s.port);
    });
    std::vector<Host> hosts = makeHosts(s.hosts);
    // RSS is read both before and after the report's heap trim, so the printout can show both
    // per-host figures.
    const long rssBaseUntrimmed = readProcKb(server, "VmRSS:");
    serverReport(server, logPath);
    const long rssBase = readProcKb(server, "VmRSS:");
    const long long kernelBase = kernelTcpBytes();
    auto t0 = Clock::now();
    const int registered = runJobs(
        io, s.hosts, 512, [&](int i) { return registerHost(hosts[static_cast<std::size_t>(i)], i, s.port); });
    const double regSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The 500 ms pause lets the server finish work for the last registrations before memory is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssHostsUntrimmed = readProcKb(server, "VmRSS:");
    const long reportedHosts = serverReport(server, logPath);
    const long rssHosts = readProcKb(server, "VmRSS:");
    const long long kernelHosts = kernelTcpBytes();

    // Relay i uses `hosts[i]`, and the number of relays is capped at the number of registered
    // hosts.
    std::vector<Relay> relays(static_cast<std::size_t>(std::min(s.relays, registered)));
    const int opened = runJobs(io, static_cast<int>(relays.size()), 128, [&](int i) {
        return openRelay(hosts[static_cast<std::size_t>(i)], relays[static_cast<std::size_t>(i)], i, s.port);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    serverReport(server, logPath);
    const long rssRelays = readProcKb(server, "VmRSS:");
    const long long kernelRelays = kernelTcpBytes();

    std::uint64_t delivered = 0;
    const auto until = Clock::now() + std::chrono::seconds(s.trafficSeconds);
    // In each opened relay the viewer pushes data while the host's data socket drains it into the
    // shared `delivered` counter.
    for (int i = 0; i < opened; ++i) {
        auto& r = relays[static_cast<std::size_t>(i)];
        asio::co_spawn(io, pushFor(*r.viewer, until), asio::detached);
        asio::co_spawn(io, drain(*r.hostData, delivered, until), asio::detached);
    }
    t0 = Clock::now();
    io.restart();
    // The run stops 200 ms after the traffic deadline so that writes and reads already started can
    // finish.
    io.run_until(until + std::chrono::milliseconds(200));
    const double trafficSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rssTraffic = readProcKb(server, "VmRSS:");

    // waitpid reaps the server and keeps its status for the "server exit" line.
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    std::remove(db.c_str());
    std::remove((db + ".log").c_str());
    // Also removes the database's -wal and -shm side files.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::remove((db + suffix).c_str());
    }

    // Example: RSS growing by 102,400 kB over 100,000 registered hosts gives 1.02 kB per host. The
    // kernel figure is halved because loopback counts both ends of each connection, which leaves
    // the server side.
    const double hostKb = registered > 0 ? double(rssHosts - rssBase) / registered : 0;
    const double hostKernel = registered > 0 ? double(kernelHosts - kernelBase) / 2 / registered : 0;
    // Relay memory is measured against RSS with all hosts registered, so it covers only what the
    // relays add.
    const double relayKb = opened > 0 ? double(rssRelays - rssHosts) / opened : 0;
    const double relayKernel = opened > 0 ? double(kernelRelays - kernelHosts) / 2 / opened : 0;
    std::printf(
        "registered hosts      %d of %d in %.2f s: %.0f registrations/s (proof checked, binding stored)\n",
        registered, s.hosts, regSeconds, registered / regSeconds);
    std::printf("server says           %ld hosts registered (%d of them warm-up hosts, in the base)\n",
                reportedHosts, warmRegistered);
    std::printf(
        "server RSS            base %ld kB, with hosts %ld kB, with relays %ld kB, under traffic %ld kB\n",
        rssBase, rssHosts, rssRelays, rssTraffic);
    std::printf("memory per host       %.2f kB in the server (%.2f kB before its heap trim) + %.2f kB kernel "
                "TCP buffers (server side)\n",
                hostKb, registered > 0 ? double(rssHostsUntrimmed - rssBaseUntrimmed) / registered : 0,
                hostKernel / 1024);
    std::printf("relayed sessions      %d of %zu opened\n", opened, relays.size());
    std::printf(
        "memory per relay      %.2f kB in the server (idle) + %.2f kB kernel TCP (server side, idle)\n",
        relayKb, relayKernel / 1024);
    std::printf("relay throughput      %.1f MB/s over %d sessions for %.1f s (%.1f Mbit/s per session)\n",
                delivered / trafficSeconds / 1e6, opened, trafficSeconds,
                opened > 0 ? delivered * 8 / trafficSeconds / 1e6 / opened : 0);
    const double perHostTotalKb = hostKb + hostKernel / 1024;
    // kB per host × 1e6 / 1024 / 1024 gives GB; 2.00 kB per host works out to about 1.91 GB.
    std::printf("on paper              1,000,000 hosts need about %.2f GB (%.2f kB each) before relays\n",
                perHostTotalKb * 1e6 / 1024 / 1024, perHostTotalKb);
    const long socketKernel = kernelBytesPerSocket();
    if (socketKernel > 0) {
        const double withKernelKb = perHostTotalKb + socketKernel / 1024.0;
        std::printf(
            "with kernel objects   + %.2f kB per connection (socket, inode, file, dentry, epoll entry): "
            "1,000,000 hosts about %.2f GB (%.2f kB each)\n",
            socketKernel / 1024.0, withKernelKb * 1e6 / 1024 / 1024, withKernelKb);
    }
    // "clean" only when the server exited normally with status 0 after SIGTERM.
    std::printf("server exit           %s\n",
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "clean" : "not clean");
    return 0;
}
