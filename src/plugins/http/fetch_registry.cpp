/*
 * Tracks each fetch by id through three states held in one variant: the request as registered,
 * Sending once start has taken it, and the body once answered; take_body, failed and drop remove
 * entries, and one mutex guards every call.
 */
#include "plugins/http/fetch_registry.hpp"

namespace ombrevia::plugins {

namespace {

Err unknown(std::uint64_t rid) {
    return Err{"no request with id " + std::to_string(rid)};
}

} // namespace

std::uint64_t FetchRegistry::add(FetchRequest request) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1 and are not reused.
    std::uint64_t rid = next_rid_++;
    entries_.emplace(rid, std::move(request));
    return rid;
}

Result<FetchRequest> FetchRegistry::start(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end())
        return unknown(rid);
    auto* request = std::get_if<FetchRequest>(&it->second);
    if (!request)
        return Err{"request " + std::to_string(rid) + " was already sent"};
    FetchRequest taken = std::move(*request);
    // Marking the entry Sending makes a second start fail and lets answered tell that the entry
    // was not dropped in the meantime.
    it->second = Sending{};
    return taken;
}

void FetchRegistry::answered(std::uint64_t rid, std::string body) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    // A body for an id that was dropped, or that is not in the Sending state, is discarded.
    if (it != entries_.end() && std::holds_alternative<Sending>(it->second))
        it->second = std::move(body);
}

void FetchRegistry::failed(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    entries_.erase(rid);
}

Result<std::string> FetchRegistry::take_body(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end())
        return unknown(rid);
    if (std::holds_alternative<FetchRequest>(it->second))
        return Err{"request " + std::to_string(rid) + " has not been sent"};
    if (std::holds_alternative<Sending>(it->second))
        return Err{"the answer to request " + std::to_string(rid) + " has not arrived"};
    std::string body = std::move(std::get<std::string>(it->second));
    // Reading the body ends the entry, so a second read fails as unknown.
    entries_.erase(it);
    return body;
}

void FetchRegistry::drop(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    entries_.erase(rid);
}

std::size_t FetchRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace ombrevia::plugins
