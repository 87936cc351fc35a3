#pragma once
// Where the head of the final answer ends among the head lines that curl hands over while it
// follows redirects: the heads of interim 1xx answers and of each redirect it follows come
// first.
#include <curl/curl.h>
#include <string_view>

namespace ombrevia {

class FinalHead {
  public:
    // Takes the next head line of handle's transfer; true for the empty line that ends the
    // final answer's head.
    bool ended_by(std::string_view line, CURL* handle);

  private:
    bool location_ = false; // the answer being read names a place to go
};

} // namespace ombrevia
