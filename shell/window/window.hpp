#pragma once
// The WebKitGTK window transport (shell::run_window in shell/builder.hpp), and the few pieces of
// it that tests reach directly.
#include <functional>
#include <string>
#include <string_view>

namespace shell::window {

// Every page the till shows comes from this origin. It keys the UI's browser storage, so it
// must never change between versions.
inline constexpr std::string_view kScheme = "till";
inline constexpr std::string_view kOrigin = "till://app";

// The URL the window loads for a configured page ("index.html" -> "till://app/index.html").
std::string start_url(std::string_view configured);

// True for URIs on till://app (our embedded content), whatever the path.
bool is_app_origin(std::string_view uri);

// Documents made by the page itself (about:blank, about:srcdoc, data:, blob:): they may load in
// the window, but they are not our origin.
bool is_inline_document(std::string_view uri);

// Links the till hands to the system browser: web pages, mail and phone links. Anything else
// a page names (file:, custom handlers) is refused.
bool is_external_link(std::string_view uri);

// Opens a link of another origin outside the till. The default asks the desktop for the URI's
// default application; tests put a recorder in place. An empty function restores the default.
using ExternalOpener = std::function<void(const std::string& uri)>;
void set_external_opener(ExternalOpener opener);

}  // namespace shell::window
