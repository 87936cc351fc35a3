#pragma once
// Runs a program to its end while its output lines are handed on as they arrive: for long
// package installs whose progress the page should see.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/process_spawn.hpp"

namespace ombrevia::platform {

// Cuts a byte stream into lines: "\n", "\r" and "\r\n" each end one (progress bars redraw
// with a bare "\r"). Empty lines are dropped; the line ends are not part of a line.
class LineSplitter {
  public:
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
    // What is left after the last line end.
    void finish(const std::function<void(std::string_view)>& on_line);

  private:
    std::string pending_;
};

// At most the last `limit` bytes of what was appended.
class TailBuffer {
  public:
    explicit TailBuffer(std::size_t limit) : limit_(limit) {}
    void append(std::string_view bytes);
    const std::string& text() const { return text_; }

  private:
    std::size_t limit_;
    std::string text_;
};

// Reads both pipes together so that neither can fill up and stall the child. Standard output
// goes to on_line line by line (CapturedRun::out stays empty); of standard error only the last
// err_limit bytes are kept in CapturedRun::err.
Result<CapturedRun> run_streaming(SpawnRequest request,
                                  const std::function<void(std::string_view)>& on_line,
                                  std::size_t err_limit = 64 * 1024);

} // namespace ombrevia::platform
