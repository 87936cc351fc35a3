/*
 * Runs nlohmann's SAX parser with handlers that stop it at the first container past a depth limit
 * or the first object member past a count limit. parse_json_within builds the value with a
 * subclass of nlohmann's own DOM builder. json_fault_in only counts, and can report a top-level
 * object's member names. Both rely on OpenLevels for the depth rule, and each caller turns
 * whichever handler flag was set into a JsonFault.
 */
#include "base/bounded_json_parse.hpp"

#include <vector>

namespace ombrevia {

namespace {

using nlohmann::ordered_json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<ordered_json>;

// The open arrays and objects of a parse: one past the limit is refused, and stays so.
class OpenLevels {
  public:
    explicit OpenLevels(std::size_t limit) : limit_(limit) {}

    // The depth rises even on refusal, and the parse stops at this false, so no close() follows.
    // With a limit of 128, the 128th level opens and the 129th sets too_deep_.
    bool open() {
        if (++depth_ <= limit_)
            return true;
        too_deep_ = true;
        return false;
    }
    void close() { --depth_; }
    std::size_t depth() const { return depth_; }
    bool too_deep() const { return too_deep_; }

  private:
    std::size_t limit_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

// nlohmann's own value builder, with a count of the open containers and of each open object's
// members: one past a limit ends the parse at once.
class DepthBoundBuilder : public DomBuilder {
  public:
    DepthBoundBuilder(ordered_json& root, std::size_t limit, std::size_t members_limit)
        : DomBuilder(root, false), levels_(limit), members_limit_(members_limit) {}

    bool start_object(std::size_t elements) {
        if (!levels_.open())
            return false;
        // There is one counter per open object, pushed only after the depth check passes, so key()
        // always finds its own object's count at the back.
        members_.push_back(0);
        return DomBuilder::start_object(elements);
    }
    bool key(std::string& name) {
        // With the default limit, the 10001st name in one object fails here; duplicate names count
        // again, and each nested object keeps its own count.
        if (++members_.back() > members_limit_) {
            too_many_ = true;
            return false;
        }
        return DomBuilder::key(name);
    }
    bool start_array(std::size_t elements) {
        return levels_.open() && DomBuilder::start_array(elements);
    }
    bool end_object() {
        levels_.close();
        members_.pop_back();
        return DomBuilder::end_object();
    }
    bool end_array() {
        levels_.close();
        return DomBuilder::end_array();
    }

    bool too_deep() const { return levels_.too_deep(); }
    bool too_many_members() const { return too_many_; }

  private:
    OpenLevels levels_;
    std::size_t members_limit_;
    std::vector<std::size_t> members_;
    bool too_many_ = false;
};

// Only counts: every value is looked at and dropped.
class DepthCounter {
  public:
    DepthCounter(std::size_t limit, const std::function<void(const std::string&)>& on_name)
        : levels_(limit), on_name_(on_name) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(ordered_json::number_integer_t) { return true; }
    bool number_unsigned(ordered_json::number_unsigned_t) { return true; }
    bool number_float(ordered_json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(ordered_json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        if (levels_.depth() == 0)
            top_object_ = true;
        return levels_.open();
    }
    bool key(std::string& name) {
        // Only keys at depth 1 are reported: for {"a":{"b":1}} the callback hears "a" but not "b".
        if (levels_.depth() == 1 && top_object_ && on_name_)
            on_name_(name);
        return true;
    }
    bool end_object() {
        levels_.close();
        return true;
    }
    bool start_array(std::size_t) { return levels_.open(); }
    bool end_array() {
        levels_.close();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool too_deep() const { return levels_.too_deep(); }

  private:
    OpenLevels levels_;
    // A reference to the caller's function, valid only while json_fault_in runs, which is the
    // counter's whole life.
    const std::function<void(const std::string&)>& on_name_;
    bool top_object_ = false;
};

} // namespace

std::optional<JsonFault>
json_fault_in(std::string_view text, std::size_t depth_limit,
              const std::function<void(const std::string&)>& on_member_name) {
    DepthCounter counter(depth_limit, on_member_name);
    if (ordered_json::sax_parse(text, &counter))
        return std::nullopt;
    return counter.too_deep() ? JsonFault::TooDeep : JsonFault::NotJson;
}

std::variant<ordered_json, JsonFault>
parse_json_within(std::string_view text, std::size_t depth_limit, std::size_t members_limit) {
    ordered_json value;
    DepthBoundBuilder builder(value, depth_limit, members_limit);
    const bool parsed = ordered_json::sax_parse(text, &builder);
    // The faults are checked before the parse result, because a refusing callback also makes
    // sax_parse return false; only after that does a false parse mean malformed text.
    if (builder.too_deep())
        return JsonFault::TooDeep;
    if (builder.too_many_members())
        return JsonFault::TooManyMembers;
    if (!parsed || builder.is_errored())
        return JsonFault::NotJson;
    return value;
}

} // namespace ombrevia
