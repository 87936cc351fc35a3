#pragma once
// What the real command bodies read in the benchmark: a history of 100 items of 1 MiB each in
// the application data folder of a temporary XDG_DATA_HOME, and an engine root whose checkpoint
// folder holds 20 model files (sparse, 1 GiB each) with a 2 MiB preview beside each.
#include <filesystem>

#include "base/result.hpp"

namespace ombrevia::bench {

inline constexpr int kHistoryItems = 100;
inline constexpr std::size_t kHistoryItemBytes = 1u << 20;
inline constexpr int kModels = 20;
inline constexpr std::size_t kPreviewBytes = 2u << 20;

class BenchFixtures {
  public:
    // Points XDG_DATA_HOME at a folder of its own; removes everything it made when destroyed.
    static Result<BenchFixtures> make();
    ~BenchFixtures();
    BenchFixtures(BenchFixtures&& other) noexcept;
    BenchFixtures(const BenchFixtures&) = delete;
    BenchFixtures& operator=(const BenchFixtures&) = delete;
    BenchFixtures& operator=(BenchFixtures&&) = delete;

    const std::filesystem::path& engine_root() const { return engine_root_; }

  private:
    explicit BenchFixtures(std::filesystem::path folder);
    std::filesystem::path folder_;
    std::filesystem::path engine_root_;
};

} // namespace ombrevia::bench
