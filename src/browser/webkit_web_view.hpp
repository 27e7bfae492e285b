#pragma once

#include "browser/web_view.hpp"

#include <filesystem>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

// The web layer on WebKitGTK 6.0. Views are built through their session
// (web::createView); these functions open sessions and contexts.
namespace lotmark::web {

// Website data kept on disk: `dataDirectory` and `cacheDirectory` are created 0700
// (existing ones are narrowed to 0700, since the engine itself would leave them readable
// by everyone) and cookies live in an SQLite store inside the data folder. Open exactly
// one session per folder per process. Throws std::system_error when a folder fails.
std::shared_ptr<NetworkSession> openPersistentSession(const std::filesystem::path& dataDirectory,
                                                      const std::filesystem::path& cacheDirectory);

// Website data kept in memory only, gone with the session.
std::shared_ptr<NetworkSession> openEphemeralSession();

// A web context of its own, for views that need a private URI scheme. Views without
// a context share the engine's default one, which has no custom schemes.
std::shared_ptr<WebContext> createWebContext();

// The engine's view behind one of ours, or null for another implementation. For tests.
WebKitWebView* webkitView(WebView& view);

}  // namespace lotmark::web
