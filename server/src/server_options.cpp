/*
 * Turns command-line arguments into a ServerOptions and builds the usage text. One static table of
 * flags pairs each flag name with its help line and a setter. Numeric fields get setters from
 * numberFlag, which reach the field through a pointer-to-member and parse it with parseNumber.
 * Text fields are set directly and refuse an empty value. parseOptions walks the arguments,
 * accepts both "--name value" and "--name=value", and applies each flag to a default-constructed
 * ServerOptions, so any flag not given keeps its default; helpText prints the same table, so a row
 * added there shows up in parsing and help alike.
 */
#include "server_options.h"

#include <charconv>
#include <functional>
#include <map>
#include <sstream>

namespace koravent::rendezvous {

namespace {

// The whole string must parse, or out is left unchanged and false is returned. Floating types go
// through std::stod, which throws when there are no digits or the value is out of range; the catch
// turns that into false. Negative values are refused, so "--lookup-rate -1" fails. Integer types
// use std::from_chars, which reports out-of-range for the target type, so "70000" into the
// uint16_t port is an error.
template <typename T> bool parseNumber(const std::string& text, T& out) {
    if constexpr (std::is_floating_point_v<T>) {
        try {
            std::size_t used = 0;
            const double v = std::stod(text, &used);
            // A used count short of the text size means stod read only a prefix: for "2.5x" it
            // stops after 3 of 4 characters, and the value is refused.
            if (used != text.size() || v < 0) {
                return false;
            }
            out = static_cast<T>(v);
            return true;
        } catch (...) {
            return false;
        }
    } else {
        T value{};
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // ptr must reach the end of the text: "12abc" parses 12 but leaves "abc" unread, so the
        // flag is refused rather than truncated.
        if (ec != std::errc() || ptr != text.data() + text.size()) {
            return false;
        }
        out = value;
        return true;
    }
}

// One table row: the exact name to match, the text printed after that name in the help, and a
// setter that returns false when the value is unacceptable.
struct Flag {
    const char* name;
    const char* help;
    std::function<bool(ServerOptions&, const std::string&)> apply;
};

// T is deduced from the member pointer, so each field is parsed with its own type: std::size_t for
// --max-sessions, double for --lookup-rate, std::uint16_t for --port, int for the timeouts.
template <typename T> Flag numberFlag(const char* name, const char* help, T ServerOptions::*field) {
    return {name, help, [field](ServerOptions& o, const std::string& v) {
                return parseNumber(v, o.*field);
            }};
}

// A function-local static, built on the first call and shared by helpText and parseOptions. The
// order of its rows is the order of lines in the help.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> all = {
        {"--listen", "ADDRESS  address to listen on (default 0.0.0.0; use :: for IPv6 and IPv4)",
         [](ServerOptions& o, const std::string& v) {
             // Assigns first and then tests the stored string, so "--listen=" is refused.
             // parseOptions returns nullopt on any refusal, so the partly changed options never
             // leave the function.
             return !(o.listenAddress = v).empty();
         }},
        numberFlag("--port", "PORT  TCP port (default 47900)", &ServerOptions::port),
        {"--db", "PATH  SQLite file holding the ID -> key bindings (default ./koravent-rendezvous.db)",
         [](ServerOptions& o, const std::string& v) {
             return !(o.databasePath = v).empty();
         }},
        numberFlag("--max-sessions", "N  relayed plus pending sessions (default 10000)",
                   &ServerOptions::maxSessions),
        numberFlag("--max-connections", "N  open connections in all (default 200000)",
                   &ServerOptions::maxConnections),
        numberFlag("--max-connections-per-source",
                   "N  open connections per IPv4 address or IPv6 /64 (default 64)",
                   &ServerOptions::maxConnectionsPerSource),
        numberFlag("--lookup-rate", "R  viewer look-ups per second per source (default 5)",
                   &ServerOptions::lookupRate),
        numberFlag("--lookup-burst", "N  look-up burst per source (default 20)", &ServerOptions::lookupBurst),
        numberFlag("--failed-lookup-rate",
                   "R  look-ups of unknown targets per second per source (default 0.2)",
                   &ServerOptions::failedLookupRate),
        numberFlag("--failed-lookup-burst", "N  burst of failed look-ups per source (default 5)",
                   &ServerOptions::failedLookupBurst),
        numberFlag("--global-lookup-rate", "R  look-ups per second from all sources (default 2000)",
                   &ServerOptions::globalLookupRate),
        numberFlag("--global-lookup-burst", "N  global look-up burst (default 4000)",
                   &ServerOptions::globalLookupBurst),
        numberFlag("--session-buffer", "BYTES  relay buffer per direction and session (default 65536)",
                   &ServerOptions::sessionBufferBytes),
        numberFlag("--first-frame-timeout-ms",
                   "MS  time for a new connection to say what it is (default 10000)",
                   &ServerOptions::firstFrameTimeoutMs),
        numberFlag("--attach-timeout-ms",
                   "MS  time for a host to open a viewer's data connection (default 10000)",
                   &ServerOptions::attachTimeoutMs),
        numberFlag("--ping-interval-ms",
                   "MS  keep-alive interval on host control connections (default 15000)",
                   &ServerOptions::pingIntervalMs),
        numberFlag("--dead-peer-timeout-ms",
                   "MS  a control connection silent this long is closed (default 45000)",
                   &ServerOptions::deadPeerTimeoutMs),
    };
    return all;
}

} // namespace

std::string helpText() {
    std::ostringstream out;
    out << "Usage: koravent-rendezvous [FLAGS]\n\n"
           "Rendezvous and relay server for Koravent: hosts register a device ID (proving key ownership) or "
           "a\n"
           "support code; viewers reach them and the server relays the end-to-end encrypted session.\n\n"
           "Flags:\n";
    for (const Flag& f : flags()) {
        out << "  " << f.name << ' ' << f.help << '\n';
    }
    out << "  --help  show this text\n\nSIGTERM or SIGINT stop the server cleanly.\n"
           "SIGUSR1 returns freed heap to the system and logs one line of counts (stats hosts=...).\n";
    return out.str();
}

std::optional<ServerOptions> parseOptions(const std::vector<std::string>& args, std::string& message,
                                          bool& isError) {
    ServerOptions options;
    isError = false;
    // The index is advanced inside the loop as well, when a flag takes its value from the
    // following argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        // The split happens only at the first '=', so a value may itself contain '=': "--db=a=b"
        // sets the path to "a=b".
        const auto eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Help ends parsing at once with isError false, and every later argument is ignored.
        // Because the name is compared after the split, "--help=x" also counts as help.
        if (name == "--help" || name == "-h") {
            message = helpText();
            return std::nullopt;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : flags()) {
            // The scan has no early exit, so the last row with a matching name wins; the names in
            // the table are all different.
            flag = name == f.name ? &f : flag;
        }
        if (flag == nullptr) {
            isError = true;
            message = "unknown flag " + name + "\n\n" + helpText();
            return std::nullopt;
        }
        if (eq == std::string::npos) {
            // A flag with no inline value takes the next argument whatever it looks like: "--db
            // --port" sets databasePath to "--port".
            if (i + 1 >= args.size()) {
                isError = true;
                message = "flag " + name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        // The error message repeats the raw value, so the user sees exactly which text was
        // refused.
        if (!flag->apply(options, value)) {
            isError = true;
            message = "bad value for " + name + ": " + value;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace koravent::rendezvous
