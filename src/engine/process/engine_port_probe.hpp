#pragma once
// One plain TCP connection attempt to the engine port, closed at once.
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/result.hpp"

namespace ombrevia {

// The display text of a connection error, as the page sees it.
std::string connection_error_text(const boost::system::error_code& ec);

// Blocks the calling thread for the attempt.
Result<void> probe_engine_port();

// The same on the caller's executor, without blocking a thread.
boost::asio::awaitable<Result<void>> probe_engine_port_async();

} // namespace ombrevia
