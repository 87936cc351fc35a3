#pragma once
// What the plug-in decoders' tests share: a payload written as JSON text, and a table of payloads
// each refused with its exact text.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "calls/invocation.hpp"

namespace ombrevia::test {

inline Payload args(const char* text) {
    return nlohmann::json::parse(text);
}

using Refusals = std::vector<std::pair<const char*, const char*>>;

template <typename Decode> void expect_refusals(Decode decode, const Refusals& cases) {
    for (const auto& [payload, text] : cases) {
        auto refused = decode(args(payload));
        ASSERT_FALSE(refused.ok()) << payload;
        EXPECT_EQ(refused.error(), text);
    }
}

} // namespace ombrevia::test
