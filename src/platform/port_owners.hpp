#pragma once
// Processes that own a TCP socket with a given local port, whatever address it is bound to.
#include <cstdint>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ombrevia::platform {

// Socket inodes with that local port in a /proc/net/tcp{,6} table text.
std::vector<unsigned long> socket_inodes_on_port(std::string_view table, std::uint16_t port);

std::vector<pid_t> port_owner_pids(std::uint16_t port);

// Forcibly stops every owner (never this process) and waits, bounded, until they are gone.
void stop_port_owners(std::uint16_t port);

} // namespace ombrevia::platform
