#pragma once
// A small URL pattern: scheme, host and port are literal (a host of "*" matches any host) and
// "*" in the path matches any run of characters.
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia::acl {

struct ParsedUrl {
    std::string scheme; // lower case, without ":"
    bool has_authority = false;
    std::string host; // lower case; brackets kept for IPv6
    std::string port; // empty when the scheme's default
    std::string path; // with query and fragment removed; "/" when empty for authority URLs
    bool path_given = false;
};

std::optional<ParsedUrl> parse_url(std::string_view url);

class UrlPattern {
  public:
    explicit UrlPattern(std::string_view pattern);
    bool matches(std::string_view url) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::optional<ParsedUrl> parts_;
};

bool glob_match(std::string_view pattern, std::string_view text);

} // namespace ombrevia::acl
