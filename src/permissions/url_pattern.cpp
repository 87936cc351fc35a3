/*
 * Parses URLs into scheme, host, port and path, and matches URLs against patterns parsed the same
 * way. parse_url lower-cases scheme and host and drops default ports, so a pattern and a URL
 * compare field by field. UrlPattern parses its text once at construction. For each URL it
 * compares scheme, presence of an authority, host and port literally, then glob_match decides the
 * path. A pattern whose text does not parse matches nothing.
 */
#include "permissions/url_pattern.hpp"

#include <algorithm>
#include <cctype>

namespace ombrevia::acl {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    return "";
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
    auto colon = url.find(':');
    // A colon is required and the scheme may not be empty. So "localhost:8188" parses with scheme
    // "localhost" and path "8188", while ":x" and "host" fail.
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    ParsedUrl out;
    out.scheme = lower(url.substr(0, colon));
    if (!std::all_of(out.scheme.begin(), out.scheme.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        out.has_authority = true;
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        std::string_view host = authority, port;
        // A bracketed IPv6 host keeps its brackets. Anything after "]" must be ":" followed by the
        // port, or the URL is refused.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            host = authority.substr(0, close + 1);
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':')
                    return std::nullopt;
                port = authority.substr(close + 2);
            }
        } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
            // Splits at the last colon; an authority with no colon has no port.
            host = authority.substr(0, pc);
            port = authority.substr(pc + 1);
        }
        out.host = lower(host);
        out.port = std::string(port);
        if (out.port == default_port(out.scheme))
            out.port.clear();
    }
    auto query = rest.find_first_of("?#");
    out.path = std::string(rest.substr(0, query));
    out.path_given = !out.path.empty();
    if (out.has_authority && out.path.empty())
        out.path.push_back('/');
    return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // A greedy match with one backtrack point: star remembers the last "*" seen and mark the text
    // position it started from, and on a mismatch the star absorbs one more character. For "/a*c"
    // against "/abc": "/" and "a" match, "*" sets mark to 2, "c" fails on "b", the star takes "b",
    // then "c" matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

UrlPattern::UrlPattern(std::string_view pattern) : text_(pattern), parts_(parse_url(pattern)) {}

bool UrlPattern::matches(std::string_view url) const {
    auto u = parse_url(url);
    // A URL that does not parse, or a pattern that did not, fails here. Schemes are compared after
    // lower-casing.
    if (!parts_ || !u || u->scheme != parts_->scheme || u->has_authority != parts_->has_authority)
        return false;
    if (parts_->has_authority) {
        if (parts_->host != "*" && u->host != parts_->host)
            return false;
        if (parts_->host != "*" && u->port != parts_->port)
            return false;
        if (u->host.empty())
            return false;
    }
    // "http://*" names no path: any path matches.
    return glob_match(parts_->path_given ? parts_->path : "*", u->path);
}

} // namespace ombrevia::acl
