#include "base/bounded_json_parse.hpp"

namespace ombrevia {

namespace {

using nlohmann::ordered_json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<ordered_json>;

// nlohmann's own value builder, with a count of the open containers: one past the limit ends
// the parse at once.
class DepthBoundBuilder : public DomBuilder {
  public:
    DepthBoundBuilder(ordered_json& root, std::size_t limit)
        : DomBuilder(root, false), limit_(limit) {}

    bool start_object(std::size_t elements) {
        return opened() && DomBuilder::start_object(elements);
    }
    bool start_array(std::size_t elements) { return opened() && DomBuilder::start_array(elements); }
    bool end_object() {
        --depth_;
        return DomBuilder::end_object();
    }
    bool end_array() {
        --depth_;
        return DomBuilder::end_array();
    }

    bool too_deep() const { return too_deep_; }

  private:
    bool opened() {
        if (++depth_ <= limit_)
            return true;
        too_deep_ = true;
        return false;
    }

    std::size_t limit_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

} // namespace

std::variant<ordered_json, JsonFault> parse_json_within(std::string_view text,
                                                        std::size_t depth_limit) {
    ordered_json value;
    DepthBoundBuilder builder(value, depth_limit);
    const bool parsed = ordered_json::sax_parse(text, &builder);
    if (builder.too_deep())
        return JsonFault::TooDeep;
    if (!parsed || builder.is_errored())
        return JsonFault::NotJson;
    return value;
}

} // namespace ombrevia
