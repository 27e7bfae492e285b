/*
 * Turns WebKitGTK's asynchronous loading and scripting into calls that wait. Each call puts a
 * small state struct on its stack, passes its address to a WebKit callback, and iterates the main
 * loop until the callback has set a flag or the time is up. The struct must therefore outlive any
 * callback that can still fire: load ensures this by disconnecting its handlers, call by waiting
 * on for the callback after a timeout. Script arguments go in as a GVariant dictionary and results
 * come back through JSON.
 */
#include "support/web/script_web_view.hpp"

#include "platform/main_loop.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace lotmark::testing {
namespace {

struct LoadState {
    bool finished = false;
    bool failed = false;
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<LoadState*>(data)->finished = true;
}

// Returning TRUE stops WebKit from showing its own error page. WebKit reports a failed load as
// finished too, so this flag is what tells load the difference.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    static_cast<LoadState*>(data)->failed = true;
    return TRUE;
}

// Builds the a{sv} dictionary whose keys become the script's parameter names. Integers turn into
// doubles, as JavaScript numbers are, and values that are neither strings nor numbers are left
// out, so the script does not see those names. The result is a floating reference, which the
// WebKit call takes over.
GVariant* toArguments(const json::Json& arguments) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : arguments.items()) {
        if (value.is_string()) {
            g_variant_builder_add(&builder, "{sv}", key.c_str(),
                                  g_variant_new_string(value.get<std::string>().c_str()));
        } else if (value.is_number()) {
            g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_double(value.get<double>()));
        }
    }
    return g_variant_builder_end(&builder);
}

struct CallState {
    bool done = false;
    ScriptWebView::Answer answer;
};

// A null result means the script threw or could not run, and the error text becomes the answer.
// Otherwise the value travels as JSON text; undefined has no JSON form and becomes a null value
// with ok set.
void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<CallState*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        state->answer.error = error ? error->message : "error";
        g_clear_error(&error);
    } else {
        state->answer.ok = true;
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        state->answer.value = text ? json::Json::parse(text) : json::Json();
        g_free(text);
        g_object_unref(value);
    }
    state->done = true;
}

}  // namespace

ScriptWebView::ScriptWebView(int width, int height) {
    // The static initializer runs once per process, at the first view, so later views do not
    // initialise GTK again.
    static bool initialized = [] {
        gtk_init();
        return true;
    }();
    (void)initialized;
    // An ephemeral session keeps cookies and cache in memory, so nothing carries over from one
    // view to the next. The view holds its own reference to it.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    g_object_unref(session);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
}

ScriptWebView::~ScriptWebView() {
    gtk_window_destroy(GTK_WINDOW(window_));
    // The condition is never true, so this iterates the loop for the full 50 ms and lets the work
    // queued by destroying the window run.
    platform::runMainLoopUntil([] { return false; }, 0.05);
}

bool ScriptWebView::load(const std::string& url, double timeoutSeconds) {
    LoadState state;
    gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), &state);
    gulong failed = g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), &state);
    webkit_web_view_load_uri(view_, url.c_str());
    bool finished = platform::runMainLoopUntil([&] { return state.finished; }, timeoutSeconds);
    // The handlers point at the local state, so they have to go before returning, above all after
    // a timeout, when the load may still be under way.
    g_signal_handler_disconnect(view_, changed);
    g_signal_handler_disconnect(view_, failed);
    return finished && !state.failed;
}

ScriptWebView::Answer ScriptWebView::call(const std::string& body, const json::Json& arguments,
                                          const std::string& world, double timeoutSeconds) {
    CallState state;
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, toArguments(arguments),
                                                   world.empty() ? nullptr : world.c_str(), nullptr, nullptr, onCalled,
                                                   &state);
    if (!platform::runMainLoopUntil([&] { return state.done; }, timeoutSeconds)) {
        // The callback still holds &state: keep iterating until it has run.
        platform::runMainLoopUntil([&] { return state.done; }, 30);
        // A result that came during the extra wait is replaced, so a late script reports a timeout
        // and never a success.
        state.answer = {false, json::Json(), "timeout"};
    }
    return state.answer;
}

std::string ScriptWebView::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // WebKit returns null before the first load, which cannot be turned into a std::string.
    return uri ? uri : "";
}

}  // namespace lotmark::testing
