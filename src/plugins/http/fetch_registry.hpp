#pragma once
// The HTTP plug-in's requests between the calls of one exchange: "fetch" registers a request,
// "fetch_send" takes it out to perform it, its body waits here for "fetch_read_body", and
// "fetch_cancel_body" drops whatever is left. Thread-safe: transfers end on their own threads.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "plugins/http/fetch_request.hpp"

namespace ombrevia::plugins {

class FetchRegistry {
  public:
    std::uint64_t add(FetchRequest request);
    // A request is sent once.
    Result<FetchRequest> start(std::uint64_t rid);
    // Keeps the body for reading, unless the request was dropped while it was under way.
    void answered(std::uint64_t rid, std::string body);
    // The transfer failed: nothing is left to read.
    void failed(std::uint64_t rid);
    // The body is read once; the request is then gone.
    Result<std::string> take_body(std::uint64_t rid);
    void drop(std::uint64_t rid);
    std::size_t size() const;

  private:
    struct Sending {};
    using Entry = std::variant<FetchRequest, Sending, std::string>;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_rid_ = 1;
};

} // namespace ombrevia::plugins
