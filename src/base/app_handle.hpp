#pragma once
// What a command body needs from the shell: events to the page, the application data folder
// and the shared runtime. The window forwards to the page; tests record.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "base/runtime.hpp"

namespace ombrevia {

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Thread-safe; events reach the page in the order emitted. A failed send is ignored.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // For a source that can wait before it reads on (the engine's socket, whose sender then
    // waits in turn): true while the page is more than a bound behind the events sent to it.
    // emit itself never waits, whoever calls it.
    virtual bool page_is_behind() const { return false; }
    // Calls ready once the page is no longer behind: at once, on this thread, when it is not;
    // else later, on the main thread.
    virtual void when_page_catches_up(std::function<void()> ready) { ready(); }
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    virtual Runtime& runtime() = 0;
};

} // namespace ombrevia
