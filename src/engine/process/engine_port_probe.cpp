/*
 * Makes one TCP connection attempt to the engine's fixed host and port, either blocking or as a
 * coroutine, and closes the socket at once; success only says that something accepts connections
 * there. A failure carries display text: the platform's wording for system errors, Boost's message
 * for any other category.
 */
#include "engine/process/engine_port_probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/state/engine_endpoint.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint engine_endpoint() {
    return {asio::ip::make_address_v4(std::string(kEngineHost)), kEnginePort};
}

} // namespace

std::string connection_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category())
        return platform::os_error_text(ec.value());
    return ec.message();
}

Result<void> probe_engine_port() {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(engine_endpoint(), ec);
    if (ec)
        return Err{connection_error_text(ec)};
    // The close result goes into ec but is never checked, so a failed close still counts as
    // success.
    socket.close(ec);
    return {};
}

asio::awaitable<Result<void>> probe_engine_port_async() {
    tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    co_await socket.async_connect(engine_endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return Err{connection_error_text(ec)};
    socket.close(ec);
    co_return Result<void>{};
}

} // namespace ombrevia
