/*
 * Carries the page's script messages into native calls and their replies back to the page. Each
 * message arrives on the main thread, is checked for the token and the page's origin, and is
 * dispatched by its op. An invoke reads the command and its text, which comes either whole or
 * joined from parts uploaded earlier, then runs on the main thread or the serial worker. A take or
 * put moves a large text one part at a time through the TransferStore. Every reply is wrapped in a
 * PendingReply tagged with the page generation, so an answer that arrives after a reload fails
 * instead of reaching the new page.
 */
#include "shell/bridge/bridge.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "base/app_handle.hpp"
#include "bridge/bridge_script.hpp"
#include "bridge/payload_decoding.hpp"
#include "bridge/reply_encoding.hpp"
#include "bridge/transfer_store.hpp"
#include "shell/bridge/jsc_values.hpp"
#include "shell/bridge/main_thread.hpp"
#include "shell/bridge/reply_context.hpp"
#include "shell/bridge/sliced_work.hpp"
#include "window/app_origin.hpp"

namespace ombrevia::shell {

// Shared by all callbacks. The signal handlers get the address of the Bridge's shared_ptr to it,
// serial-worker tasks hold it strongly, and responders hold it only weakly.
struct Bridge::State {
    State(AppHandle& a, CommandHandler c, const PluginRouter& p, SerialCommands s)
        : app(a), commands(std::move(c)), plugins(p), serial(std::move(s)) {}

    // The app handle and the plug-in router are referenced, not owned, so both must outlive every
    // use of this State.
    AppHandle& app;
    CommandHandler commands;
    const PluginRouter& plugins;
    SerialCommands serial;
    // Set once in the constructor and written into the injected script; from_our_page refuses any
    // message whose t differs from it.
    std::string token;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // A handler id of zero means not connected; detach tests these ids and resets them to zero.
    gulong message_handler = 0;
    gulong events_handler = 0;
    gulong load_handler = 0;
    std::function<void(std::uint64_t)> events_delivered;
    TransferStore transfers;
    ReplyContext contexts;             // where the values of replies are made
    SlicedWork parts;                  // answers to the page's put and take requests
    std::uint64_t page_generation = 0; // counts page loads; a reply for an earlier page is void
};

namespace {

using State = Bridge::State;

// Four draws from random_device, each printed as eight hex digits (a draw of 0x1a2b gives
// "00001a2b"), are joined into the token.
std::string new_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
        token += word;
    }
    return token;
}

// The web view's reply object for one invocation; released on the main thread only, since its
// last release answers the page.
class PendingReply {
  public:
    // Takes its own reference, so the WebKit reply stays usable after the signal handler has
    // returned.
    PendingReply(WebKitScriptMessageReply* reply, std::uint64_t generation)
        : reply_(webkit_script_message_reply_ref(reply)), generation_(generation) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last owner may be a worker thread, so an unanswered reply is unreffed through the main
    // thread, never here.
    ~PendingReply() {
        if (reply_)
            run_on_main_thread([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }

    WebKitScriptMessageReply* reply() const { return reply_; }
    std::uint64_t generation() const { return generation_; }
    // Main thread only, right after answering. Nulling reply_ marks the call as answered and makes
    // the destructor do nothing.
    void release() { webkit_script_message_reply_unref(std::exchange(reply_, nullptr)); }

  private:
    WebKitScriptMessageReply* reply_;
    std::uint64_t generation_;
};

// Main thread: the page's call fails with text, unless it was answered already.
void return_error(PendingReply& pending, const char* text) {
    // A null reply means the call was already answered, so each call is answered at most once.
    if (!pending.reply())
        return;
    webkit_script_message_reply_return_error_message(pending.reply(), text);
    pending.release();
}

// Main thread: answers with the value that make builds in WebKit's current script context.
void return_value(State& state, std::shared_ptr<PendingReply> pending,
                  std::function<JSCValue*(JSCContext*)> make) {
    // with_context may run the lambda only later, once a context is found. For that reason the
    // answered and generation checks are made inside the lambda, at that moment.
    state.contexts.with_context(state.view, [&state, pending = std::move(pending),
                                             make = std::move(make)](JSCContext* context) {
        if (!pending->reply())
            return;
        if (pending->generation() != state.page_generation) {
            return_error(*pending, "the page was reloaded");
            return;
        }
        // A null context comes from with_context when no context could be had, for instance after
        // the view was detached.
        if (!context) {
            return_error(*pending, "the page did not take the reply");
            return;
        }
        JSCValue* value = make(context);
        webkit_script_message_reply_return_value(pending->reply(), value);
        // make hands over a new reference, which is released once the value has been given to the
        // reply.
        g_object_unref(value);
        pending->release();
    });
}

void answer(State& state, std::shared_ptr<PendingReply> pending,
            std::shared_ptr<EncodedReply> encoded) {
    // Checked before a context is sought: after detach the view is null, and after a reload the
    // generation has moved on.
    if (!state.view || pending->generation() != state.page_generation) {
        return_error(*pending, "the page was reloaded");
        return;
    }
    return_value(state, std::move(pending), [&state, encoded](JSCContext* context) {
        JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
        set_property(object, "ok", jsc_value_new_boolean(context, encoded->ok));
        set_property(object, "kind",
                     jsc_value_new_string(
                         context, encoded->kind == EncodedReply::Kind::String ? "string" : "json"));
        // An unsplit reply goes inline as text. A reply split into parts is kept in the
        // TransferStore, and the page gets its id and part count to fetch with take; for example,
        // three part_ends give parts: 3.
        if (encoded->part_ends.empty()) {
            set_property(object, "text", new_string(context, encoded->text));
        } else {
            // Both are doubles because a JavaScript number is a double.
            double parts = static_cast<double>(encoded->part_ends.size());
            double id = static_cast<double>(state.transfers.keep_reply(encoded));
            set_property(object, "id", jsc_value_new_number(context, id));
            set_property(object, "parts", jsc_value_new_number(context, parts));
        }
        return object;
    });
}

Responder make_responder(const std::shared_ptr<State>& state,
                         std::shared_ptr<PendingReply> pending) {
    // Shared by every copy of the responder. exchange returns the earlier value, so only the first
    // call from any thread answers and the others do nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return
        [weak = std::weak_ptr<State>(state), pending = std::move(pending), answered](Reply reply) {
            if (answered->exchange(true))
                return;
            // Encoding a large reply is the costly part: done here, on the replying thread.
            auto encoded = std::make_shared<EncodedReply>(encode_reply(std::move(reply)));
            // If the Bridge is gone, the lock fails and the reply is only released, without an
            // answer.
            run_on_main_thread([weak, pending, encoded]() mutable {
                if (auto state = weak.lock())
                    answer(*state, std::move(pending), std::move(encoded));
                else if (pending->reply())
                    pending->release();
            });
        };
}

// Three checks must all pass: a view is attached, it shows a page URI, and the message is an
// object whose t equals the token. A missing t gives nullopt, which never equals the token.
bool from_our_page(const State& state, JSCValue* message) {
    if (!state.view)
        return false;
    const gchar* uri = webkit_web_view_get_uri(state.view);
    if (!uri || !is_page_uri(uri))
        return false;
    return jsc_value_is_object(message) && string_property(message, "t") == state.token;
}

// The part's text, or the put's null, answered in a later turn of the loop (SlicedWork).
void take_part(State& state, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto id = index_property(message, "id");
    auto index = index_property(message, "index");
    // A missing or invalid id or index skips the store; either way an unknown part is refused at
    // once, without a PendingReply or a queued task.
    auto part = id && index ? state.transfers.take_part(*id, *index) : std::nullopt;
    if (!part) {
        webkit_script_message_reply_return_error_message(reply, "no such reply part");
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, state.page_generation);
    // The part moves into the task, so its text becomes a JavaScript string only when the task's
    // turn comes.
    state.parts.add([&state, pending, part = std::move(*part)]() mutable {
        return_value(state, pending, [&state, part = std::move(part)](JSCContext* context) mutable {
            JSCValue* value = new_string(context, part.text);
            // The last part takes the whole text with it; freeing a text of 100 MiB held the
            // main loop for tens of milliseconds.
            if (part.reply.use_count() == 1)
                state.app.runtime().spawn(
                    [reply = std::move(part.reply)]() mutable { reply.reset(); });
            return value;
        });
    });
}

void put_part(State& state, JSCValue* message, WebKitScriptMessageReply* reply) {
    // The PendingReply is made up front, so even a malformed put is answered through the queued
    // task.
    auto pending = std::make_shared<PendingReply>(reply, state.page_generation);
    // Read now: no value of WebKit's is kept past this turn of the loop.
    auto upload = index_property(message, "upload");
    auto index = index_property(message, "index");
    auto text = string_property(message, "text");
    state.parts.add([&state, pending, upload, index, text = std::move(text)]() mutable {
        // A part sent by a page that has since been reloaded is not stored.
        if (pending->generation() != state.page_generation)
            return_error(*pending, "the page was reloaded");
        else if (!upload || !index || !text ||
                 !state.transfers.put_part(*upload, *index, std::move(*text)))
            return_error(*pending, "invalid payload part");
        else
            return_value(state, pending,
                         [](JSCContext* context) { return jsc_value_new_null(context); });
    });
}

// A text the page sent whole ("text") or put ahead in parts ("upload", "count").
std::optional<std::string> staged_text(State& state, JSCValue* object) {
    // text takes precedence: when a message carries both text and upload, the upload is not
    // joined.
    if (auto text = string_property(object, "text"))
        return text;
    auto upload = index_property(object, "upload");
    auto count = index_property(object, "count");
    if (!upload || !count)
        return std::nullopt;
    return state.transfers.join_upload(*upload, *count);
}

// The long string arguments that travelled beside the JSON; nullopt when one is malformed.
std::optional<std::vector<LongString>> long_strings(State& state, JSCValue* message) {
    std::vector<LongString> found;
    JSCValue* strings = jsc_value_object_get_property(message, "strings");
    bool ok = true;
    // A missing or non-array strings property means no long strings at all, which is not an error.
    if (strings && jsc_value_is_array(strings)) {
        auto length = index_property(strings, "length").value_or(0);
        // The loop stops at the first bad entry. If entries 0 and 1 are good and entry 2 lacks
        // key, the whole result is nullopt.
        for (std::uint64_t i = 0; ok && i < length; ++i) {
            JSCValue* entry =
                jsc_value_object_get_property_at_index(strings, static_cast<guint>(i));
            auto key = jsc_value_is_object(entry) ? string_property(entry, "key") : std::nullopt;
            auto text = key ? staged_text(state, entry) : std::nullopt;
            if (text)
                found.push_back({std::move(*key), std::move(*text)});
            ok = text.has_value();
            g_object_unref(entry);
        }
    }
    // get_property returned a reference, released here whatever its type.
    if (strings)
        g_object_unref(strings);
    if (!ok)
        return std::nullopt;
    return found;
}

// An invocation as the page's message holds it, read on the main thread; its payload is
// decoded where the invocation runs.
struct SentInvocation {
    std::string name;
    std::string kind;
    std::string text;
    std::vector<LongString> strings;
};

// Everything is read on the main thread, while the JSCValues are still valid; the payload is
// decoded later, in run_invocation.
std::optional<SentInvocation> read_invocation(State& state, JSCValue* message) {
    auto name = string_property(message, "cmd");
    auto kind = string_property(message, "kind");
    auto text = staged_text(state, message);
    if (!name || !kind || !text)
        return std::nullopt;
    auto strings = long_strings(state, message);
    if (!strings)
        return std::nullopt;
    return SentInvocation{std::move(*name), std::move(*kind), std::move(*text),
                          std::move(*strings)};
}

// The page's call fails with text; the error goes back on the main thread.
void refuse(std::shared_ptr<PendingReply> pending, std::string text) {
    // Called from the main thread or the worker; return_error always runs on the main thread.
    run_on_main_thread([pending = std::move(pending), text = std::move(text)] {
        return_error(*pending, text.c_str());
    });
}

// On the thread the invocation runs on: the main thread, or the serial worker.
void run_invocation(const std::shared_ptr<State>& state, SentInvocation sent,
                    std::shared_ptr<PendingReply> pending) {
    // A decoding error sends its own text back to the page.
    auto payload = decode_payload(sent.kind, sent.text);
    if (!payload) {
        refuse(std::move(pending), payload.error());
        return;
    }
    if (!restore_long_strings(*payload, std::move(sent.strings))) {
        refuse(std::move(pending), "malformed invocation");
        return;
    }
    // The responder is made only once decoding has succeeded; until then, failures go through
    // refuse.
    Invocation invocation{std::move(sent.name), std::move(*payload),
                          make_responder(state, std::move(pending))};
    route_invocation(state->app, state->commands, state->plugins, std::move(invocation));
}

void invoke(const std::shared_ptr<State>& state, JSCValue* message,
            WebKitScriptMessageReply* reply) {
    // A malformed message is refused straight through WebKit's reply, without a PendingReply.
    auto sent = read_invocation(*state, message);
    if (!sent) {
        webkit_script_message_reply_return_error_message(reply, "malformed invocation");
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, state->page_generation);
    const SerialCommands& serial = state->serial;
    // All three must hold: a worker, a filter and a name the filter accepts. Without a worker,
    // every command runs here on the main thread.
    if (serial.worker && serial.names && serial.names(sent->name)) {
        // In the order the page sent them, one at a time, never on the main thread.
        serial.worker->post(
            [state, sent = std::move(*sent), pending = std::move(pending)]() mutable {
                run_invocation(state, std::move(sent), std::move(pending));
            });
        return;
    }
    run_invocation(state, std::move(*sent), std::move(pending));
}

// Returns TRUE in every branch, because each branch either answers at once or keeps the reply to
// answer later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    // data is the address of the Bridge's state_ member, given in attach.
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    // Noted before the origin check, so any message, even a refused one, refreshes the held
    // context.
    state->contexts.note(message);
    if (!from_our_page(*state, message)) {
        webkit_script_message_reply_return_error_message(reply, "not the application's page");
        return TRUE;
    }
    // A missing op gives nullopt, which matches none of the names and falls through to the
    // unknown-message error.
    auto op = string_property(message, "op");
    if (op == "invoke")
        invoke(state, message, reply);
    else if (op == "take")
        take_part(*state, message, reply);
    else if (op == "put")
        put_part(*state, message, reply);
    else
        webkit_script_message_reply_return_error_message(reply, "unknown bridge message");
    return TRUE;
}

// A message on the events channel, which has no reply; it is dropped when it is not from our page
// or nobody listens.
void on_events_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!from_our_page(*state, message) || !state->events_delivered)
        return;
    if (auto count = index_property(message, "n"))
        state->events_delivered(*count);
}

// Only a load start counts. Clearing the store drops the old page's parts, and the increment voids
// its replies: a reply tagged 3 after the count reaches 4 fails with "the page was reloaded".
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED)
        return;
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    state->transfers.clear();
    ++state->page_generation;
}

// Injected into the top frame at document start, so the bridge exists before the page's own
// scripts run.
void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

Bridge::Bridge(AppHandle& app, CommandHandler commands, const PluginRouter& plugins,
               SerialCommands serial)
    : state_(std::make_shared<State>(app, std::move(commands), plugins, std::move(serial))) {
    state_->token = new_token();
}

Bridge::~Bridge() {
    detach();
}

void Bridge::attach(WebKitWebView* view, WebKitUserContentManager* content,
                    const nlohmann::json& page_config) {
    // Detaching first means a second attach does not connect the handlers twice.
    detach();
    // Held, so that detaching after the window's teardown began still finds them alive.
    state_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    state_->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
    add_script(content, bridge_script(state_->token, page_config));
    // Only plugins() is iterated, so the core modules' page scripts are never injected.
    for (const Plugin& plugin : state_->plugins.plugins())
        if (!plugin.page_script.empty())
            add_script(content, plugin.page_script);
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
    // &state_ is the address of a Bridge member, so each handler must be disconnected before the
    // Bridge goes; the destructor does this through detach.
    state_->message_handler =
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &state_);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel,
                                                                           nullptr);
    signal = std::string("script-message-received::") + kEventsChannel;
    state_->events_handler =
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_events_message), &state_);
    webkit_user_content_manager_register_script_message_handler(content, kEventsChannel);
    state_->load_handler =
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state_);
}

void Bridge::on_events_delivered(std::function<void(std::uint64_t)> told) {
    state_->events_delivered = std::move(told);
}

void Bridge::detach() {
    // Handlers are disconnected before the objects are released, so no callback can reach a
    // cleared view.
    if (state_->content && state_->message_handler)
        g_signal_handler_disconnect(state_->content, state_->message_handler);
    if (state_->content && state_->events_handler)
        g_signal_handler_disconnect(state_->content, state_->events_handler);
    if (state_->view && state_->load_handler)
        g_signal_handler_disconnect(state_->view, state_->load_handler);
    // Zeroed so that a second detach, such as the destructor's after an explicit one, disconnects
    // nothing.
    state_->message_handler = 0;
    state_->events_handler = 0;
    state_->load_handler = 0;
    g_clear_object(&state_->view);
    g_clear_object(&state_->content);
    // Clearing drops the queued part tasks and the uses waiting for a context, together with
    // whatever PendingReplies they hold.
    state_->parts.clear();
    state_->contexts.clear();
    state_->transfers.clear();
}

} // namespace ombrevia::shell
