#pragma once
// The "download-progress" payload and the rule that thins the events to about one per
// percentage point.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace ombrevia {

struct DownloadProgress {
    std::int32_t model_id = 0;
    std::uint64_t total = 0;      // the announced length, 0 when none was announced
    std::uint64_t downloaded = 0; // bytes written so far
    float percentage = 0.0f;
};

// Keys model_id, total, downloaded, percentage; the percentage always with a fraction part.
nlohmann::ordered_json to_json(const DownloadProgress& progress);

// The shortest decimal that reads back as the same 32-bit float (1.5625, 33.333332), as a
// JSON number, rather than the float's longer double expansion.
double json_number_of(float value);

// Counts the pieces of one download and tells when one deserves an event.
class ProgressThinner {
  public:
    explicit ProgressThinner(std::uint64_t total) : total_(total) {}

    // Adds a piece; the percentage to announce, or nothing when the event is thinned away.
    // With no announced length no piece is announced.
    std::optional<float> add(std::uint64_t piece);

    std::uint64_t total() const { return total_; }
    std::uint64_t downloaded() const { return downloaded_; }

  private:
    std::uint64_t total_;
    std::uint64_t downloaded_ = 0;
    float last_percentage_ = -1.0f;
};

} // namespace ombrevia
