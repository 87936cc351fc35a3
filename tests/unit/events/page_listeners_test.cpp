/*
 * PageListeners keeps handler ids per event name: a name is wanted while at least one of its ids
 * is left, removing an id under another name or an unknown name changes nothing, and clear drops
 * every name.
 */
#include <gtest/gtest.h>

#include "events/page_listeners.hpp"

using namespace ombrevia;

namespace {

TEST(PageListeners, ANameIsWantedWhileOneOfItsHandlersIsLeft) {
    shell::PageListeners listeners;
    EXPECT_FALSE(listeners.wanted("comfyui-ws-message"));
    listeners.add("comfyui-ws-message", 1);
    listeners.add("comfyui-ws-message", 2);
    listeners.add("engine-stdout", 3);
    listeners.remove("comfyui-ws-message", 1);
    listeners.remove("comfyui-ws-message", 3); // another name's handler
    listeners.remove("debug-log", 2);          // a name nobody listens to
    EXPECT_TRUE(listeners.wanted("comfyui-ws-message"));
    EXPECT_FALSE(listeners.wanted("debug-log"));
    listeners.remove("comfyui-ws-message", 2);
    EXPECT_FALSE(listeners.wanted("comfyui-ws-message"));
    EXPECT_TRUE(listeners.wanted("engine-stdout"));
    listeners.clear();
    EXPECT_FALSE(listeners.wanted("engine-stdout"));
}

} // namespace
