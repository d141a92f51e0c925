#pragma once
// The WebKitGTK window transport (shell::run_window in shell/builder.hpp), and the few pieces of
// it that tests reach directly.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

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

// ---- a page's downloads ----------------------------------------------------------------------

// Where a page's downloads are saved: TILL_DOWNLOAD_DIR when set, else the user's download folder
// (XDG), else ~/Downloads.
std::filesystem::path download_dir();

// The page's suggested name as one plain file name: no folder separators or control characters,
// no leading dots (no hidden files), valid UTF-8, short enough for any file system with its
// extension kept; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th name tried for a download: 1 is the name itself, then "name (2).xlsx", "name (3).xlsx".
std::string numbered_download_name(std::string_view name, int n);

// Creates an empty file under the first free name for `suggested` in `dir` (made when missing), so
// no file already there is ever overwritten, also when two downloads of one name run at once.
shell::Result<std::filesystem::path> reserve_download(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace shell::window
