/*
 * Keeps, for each event name, the set of handler ids registered for it, all under one mutex. An
 * event's entry exists only while it has at least one handler, so wanted() can answer with a
 * single lookup.
 */
#include "events/page_listeners.hpp"

namespace ombrevia::shell {

void PageListeners::add(std::string_view event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(event);
    if (it == handlers_.end())
        it = handlers_.emplace(std::string(event), std::set<std::uint64_t>{}).first;
    it->second.insert(handler);
}

void PageListeners::remove(std::string_view event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(event);
    if (it == handlers_.end())
        return;
    it->second.erase(handler);
    // Dropping the emptied entry is what makes wanted() turn false once the event's last handler
    // goes.
    if (it->second.empty())
        handlers_.erase(it);
}

void PageListeners::clear() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
}

bool PageListeners::wanted(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return handlers_.find(event) != handlers_.end();
}

} // namespace ombrevia::shell
