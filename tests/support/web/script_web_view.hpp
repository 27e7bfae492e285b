#pragma once

#include "base/json_codec.hpp"

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace lotmark::testing {

// A bare WebKitGTK view in a shown window, for exercising page scripts directly: loads
// a URL and runs function bodies in a named script world (or the page's own world).
// It does not go through the web layer because the tests must also run scripts in the
// page's own world (to play the hostile page), which the layer refuses by design, and
// must run the page scripts without the tab's navigation policy in the way.
class ScriptWebView {
public:
    ScriptWebView(int width = 1000, int height = 760);
    ~ScriptWebView();
    ScriptWebView(const ScriptWebView&) = delete;
    ScriptWebView& operator=(const ScriptWebView&) = delete;

    // Loads `url` and waits until it has finished; false on failure or timeout.
    bool load(const std::string& url, double timeoutSeconds = 10);

    struct Answer {
        bool ok = false;
        json::Json value;  // null for undefined
        std::string error;
    };
    // Runs `body` as an async function with `arguments` (an object of strings and numbers).
    // An empty world is the page's own world.
    Answer call(const std::string& body, const json::Json& arguments = json::Json::object(),
                const std::string& world = "", double timeoutSeconds = 10);

    std::string uri() const;
    WebKitWebView* view() const { return view_; }

private:
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace lotmark::testing
