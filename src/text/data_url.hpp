#pragma once
// The one form in which media cross between back end and page: "data:{mime};base64,{bytes}".
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

std::string encode_data_url(std::string_view mime, std::string_view bytes);

// Decodes everything after the first comma; what stands before it is not looked at.
Result<std::string> decode_data_url(std::string_view text);

// Builds a data URL piece by piece, for files read in chunks: every chunk but the last must
// hold a multiple of three bytes.
class DataUrlBuilder {
  public:
    DataUrlBuilder(std::string_view mime, std::size_t expected_bytes);
    void append(std::string_view bytes);
    std::string finish() &&;

  private:
    std::string text_;
    std::size_t used_;
};

} // namespace ombrevia
