/*
 * Tries an IPv6 acceptor with v6_only off, so it also takes IPv4 through mapped addresses, and
 * falls back to IPv4 when IPv6 cannot be opened or bound. Errors from set_option are overwritten
 * by the bind result.
 */
#include "transport/dual_stack_listen.h"

namespace koravent::core::transport {

bool listenDualStack(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
    for (const bool isV6 : {true, false}) {
        asio::error_code error;
        const asio::ip::tcp::endpoint endpoint(isV6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), port);
        acceptor.open(endpoint.protocol(), error);
        if (error) {
            continue;
        }
        if (isV6) {
            acceptor.set_option(asio::ip::v6_only(false), error);
        }
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        acceptor.bind(endpoint, error);
        if (!error) {
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        if (!error) {
            return true;
        }
        asio::error_code ignored;
        acceptor.close(ignored);
        // A port in use ends the search at once, without trying IPv4.
        if (error == asio::error::address_in_use) {
            return false;
        }
    }
    return false;
}

} // namespace koravent::core::transport
