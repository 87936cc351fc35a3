#pragma once
// The script context a reply's value must be made in. WebKit makes the values of the page's
// messages in one script context of its own, which it releases after some seconds without use
// (ten, in WebKit 2.50) and makes anew when the next value comes; every value it hands us is
// wrapped in a context object that holds the context too. A context kept alive by our reference
// past WebKit's release is destroyed by our last release, and that frees strings which WebKit's
// string table still holds: the window dies later, in another reply. So a context object is
// kept only for a short while after WebKit handed us a value in it, far inside WebKit's own
// time; a reply that comes later asks the page for a value and is made in that one's context.
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>

namespace ombrevia::shell {

class ReplyContext {
  public:
    // Gets a context that WebKit still keeps, or nullptr when none can be had (no page).
    using Use = std::function<void(JSCContext*)>;

    ReplyContext();
    ~ReplyContext();
    ReplyContext(const ReplyContext&) = delete;
    ReplyContext& operator=(const ReplyContext&) = delete;

    // Main thread: a value WebKit just handed us.
    void note(JSCValue* value);
    // Main thread: runs use with a context WebKit keeps; at once while one noted lately is
    // held, else once the view's answer brings one. Uses run in the order given.
    void with_context(WebKitWebView* view, Use use);
    // Drops the uses still waiting and the context held.
    void clear();

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace ombrevia::shell
