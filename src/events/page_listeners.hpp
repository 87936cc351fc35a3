#pragma once
// The event names that the page's listeners wait for, as its bridge registers and removes them:
// an event of another name would reach no one there, and is not sent. Thread-safe: emitters ask
// from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace ombrevia::shell {

class PageListeners {
  public:
    void add(std::string_view event, std::uint64_t handler);
    void remove(std::string_view event, std::uint64_t handler);
    // A new page: none of the old one's listeners is left.
    void clear();
    bool wanted(std::string_view event) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> handlers_;
};

} // namespace ombrevia::shell
