#pragma once
// What a command body needs from the shell: events to the page, the application data folder
// and the shared runtime. The window forwards to the page; tests record.
#include <filesystem>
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
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    virtual Runtime& runtime() = 0;
};

} // namespace ombrevia
