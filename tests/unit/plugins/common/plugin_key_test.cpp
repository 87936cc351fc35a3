/*
 * Checks that keys of the form "plugin:NAME|OPERATION" split into their two parts, and checks the
 * text built for a key that is not available.
 */
#include <gtest/gtest.h>

#include "plugins/common/plugin_key.hpp"

using namespace ombrevia::plugins;

namespace {

TEST(PluginKey, TakesNameAndOperationApart) {
    struct Case {
        const char* key;
        const char* plugin; // nullptr: not a key
        const char* operation;
    };
    // Only the first '|' splits, so "a|b|c" gives operation "b|c". An empty plugin or operation, a
    // missing '|' or a missing "plugin:" prefix gives no key.
    const Case cases[] = {
        {"plugin:opener|open_url", "opener", "open_url"},
        {"plugin:fs|scope-app-index", "fs", "scope-app-index"},
        {"plugin:a|b|c", "a", "b|c"},
        {"plugin:|open", nullptr, nullptr},
        {"plugin:opener|", nullptr, nullptr},
        {"plugin:opener", nullptr, nullptr},
        {"opener|open_url", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto key = parse_plugin_key(c.key);
        ASSERT_EQ(key.has_value(), c.plugin != nullptr) << c.key;
        if (key) {
            EXPECT_EQ(key->plugin, c.plugin);
            EXPECT_EQ(key->operation, c.operation);
        }
    }
    EXPECT_EQ(not_available_text("plugin:fs|read_file"),
              "plugin:fs|read_file is not available in this application");
}

} // namespace
