#pragma once
// The partial files of this run that are still being written, so that the end of the program
// can remove them while their writers' threads still run; and the engine roots already swept
// of what killed runs left, so each is swept once.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace ombrevia {

class PartialFiles {
  public:
    // False once the program is ending: the caller removes its file itself.
    bool add(const std::filesystem::path& path);
    void forget(const std::filesystem::path& path);
    // Removes every live partial file and refuses new ones.
    void remove_all();

    // True the first time it is asked for this root.
    bool first_sweep_of(const std::string& root);

  private:
    std::mutex mutex_;
    std::set<std::filesystem::path> live_;
    std::set<std::string> swept_roots_;
    bool ending_ = false;
};

} // namespace ombrevia
