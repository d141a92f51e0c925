/*
 * Assembles the shell context the till runs with. generate_context fills in identity, window,
 * updater settings and icon, then takes the manifests and the capabilities and resolves the two
 * into the access list, the step that can fail. The name lists feed permission_manifests: a part's
 * full list says which commands exist, and its default list, turned into permission names by
 * all_allow, says what its default set grants. capabilities then picks whole sets or single
 * permissions by those names, so the spelling has to agree between them.
 */
#include "app/config.hpp"

#include <array>

namespace app {

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const char* const kVersion = TILL_VERSION;

namespace {

// Window icon: 32 x 32 RGBA, a plain brand-coloured square with a lighter border.
const std::array<std::uint8_t, 32 * 32 * 4>& icon_pixels() {
  // Filled on first use and kept in static storage: generate_context stores the bare pointer from
  // data(), so the pixels have to outlive the context.
  static const auto pixels = [] {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // The border is two pixels wide: columns and rows 0, 1, 30 and 31 count as edge.
        bool edge = x < 2 || y < 2 || x > 29 || y > 29;
        // Four bytes a pixel, row after row: x = 1, y = 2 starts at (2 * 32 + 1) * 4 = 260.
        auto* p = &px[(y * 32 + x) * 4];
        p[0] = edge ? 0xF5 : 0xC2;
        p[1] = edge ? 0xB0 : 0x41;
        p[2] = edge ? 0x41 : 0x0C;
        p[3] = 0xFF;
      }
    return px;
  }();
  return pixels;
}

// Turns command names into permission names: "set_menu" becomes "allow-set-menu". Each c is a
// copy, so the caller's list keeps the underscores that the manifests need for the command names.
std::vector<std::string> all_allow(const std::vector<std::string>& cmds) {
  std::vector<std::string> out;
  for (auto c : cmds) {
    for (auto& ch : c)
      if (ch == '_') ch = '-';
    out.push_back("allow-" + c);
  }
  return out;
}

// The order matters: permission_manifests grants the first eight, "version" to
// "supports_multiple_windows", by default. A name inserted among them would push the eighth out of
// the default set, so a command that needs its own grant belongs after them.
const std::vector<std::string> kAppCommands = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "app_hide", "app_show", "set_app_theme", "set_dock_visibility"};

const std::vector<std::string> kMenuCommands = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};

const std::vector<std::string> kPathCommands = {"resolve_directory", "resolve", "normalize", "join",
                                                "dirname", "extname", "basename", "is_absolute"};

const std::vector<std::string> kTrayCommands = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

// Kept apart from kWebviewOther because only these four enter the default set, while the manifest
// lists both groups as commands.
const std::vector<std::string> kWebviewDefault = {"get_all_webviews", "webview_position", "webview_size",
                                                  "internal_toggle_devtools"};
const std::vector<std::string> kWebviewOther = {
    "create_webview", "create_webview_window", "print", "reparent", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "set_webview_background_color", "set_webview_auto_resize",
    "webview_show", "webview_hide", "webview_close", "clear_all_browsing_data"};

// The 28 window queries of the default set; destroy is granted separately.
const std::vector<std::string> kWindowDefault = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
// Known to the window manifest but outside its default set, so each needs a grant by name. Of
// these, capabilities grants only "destroy".
const std::vector<std::string> kWindowOther = {
    "destroy", "create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
    "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show",
    "hide", "close", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
    "set_visible_on_all_workspaces", "set_content_protected", "set_size", "set_min_size", "set_max_size",
    "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus",
    "set_focusable", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
    "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
    "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon",
    "set_title_bar_style", "set_theme", "toggle_maximize", "set_background_color"};

// Works on its own copy of a, so the shared lists stay unchanged. Duplicates would be kept.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Each entry holds a name, its commands and the permissions of its default set. A command missing
// from the third field is still known and can be granted singly.
std::vector<shell::Manifest> permission_manifests() {
  using shell::Manifest;
  std::vector<Manifest> m;
  // Has no commands of its own: its default set names the default sets of the nine core parts, so
  // capabilities needs only "core:default" for them.
  m.push_back({"core", {},
               {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default"}});
  m.push_back({"core:app", kAppCommands,
               all_allow(std::vector<std::string>(kAppCommands.begin(), kAppCommands.begin() + 8))});
  const std::vector<std::string> event = {"emit", "emit_to", "listen", "unlisten"};
  m.push_back({"core:event", event, all_allow(event)});
  const std::vector<std::string> image = {"new", "from_bytes", "from_path", "rgba", "size"};
  m.push_back({"core:image", image, all_allow(image)});
  m.push_back({"core:menu", kMenuCommands, all_allow(kMenuCommands)});
  m.push_back({"core:path", kPathCommands, all_allow(kPathCommands)});
  m.push_back({"core:resources", {"close"}, {"allow-close"}});
  m.push_back({"core:tray", kTrayCommands, all_allow(kTrayCommands)});
  m.push_back({"core:webview", concat(kWebviewOther, kWebviewDefault), all_allow(kWebviewDefault)});
  m.push_back({"core:window", concat(kWindowDefault, kWindowOther), all_allow(kWindowDefault)});
  m.push_back({"log", {"log"}, {"allow-log"}});
  m.push_back({"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}});
  // "execute" is left out of the default set, so "sql:default" does not cover it; capabilities
  // adds "sql:allow-execute" beside it.
  m.push_back({"sql", {"close", "execute", "load", "select"}, {"allow-close", "allow-load", "allow-select"}});
  m.push_back({"thermal-printer",
               {"list_thermal_printers", "ping", "print_thermal_printer", "test_thermal_printer"},
               {"allow-ping", "allow-print-thermal-printer", "allow-list-thermal-printers",
                "allow-test-thermal-printer"}});
  const std::vector<std::string> updater = {"check", "download", "download_and_install", "install", "status"};
  m.push_back({"updater", updater, all_allow(updater)});
  return m;
}

std::vector<shell::Capability> capabilities() {
  // The page in "main" may print and list printers, but not print test pages.
  return {{"default",
           {"main"},
           true,
           {"core:default", "core:window:allow-destroy", "sql:default", "sql:allow-execute", "process:default",
            "updater:default", "thermal-printer:allow-print-thermal-printer",
            "thermal-printer:allow-list-thermal-printers"}}};
}

shell::Result<shell::Context> generate_context(AssetRecord assets) {
  shell::Context c;
  c.product_name = kProductName;
  c.identifier = kIdentifier;
  c.version = kVersion;
  shell::WindowConfig w;
  // Has to equal the window label in capabilities, or the grants there would not apply to this
  // window.
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 800;
  w.min_width = 1024;
  w.min_height = 600;
  c.windows.push_back(w);
  c.frontend_dist = "../dist";
  c.dev_url = "http://localhost:5173";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // kUpdatePath begins with a slash, so none is added between the two. The std::string is needed
  // because two C strings cannot be joined with +. The double-braced names in the path are passed
  // on unreplaced.
  c.plugins["updater"] = {{"endpoints", shell::Json::array({std::string(TILL_CLOUD_BASE) + kUpdatePath})},
                          {"pubkey", TILL_UPDATE_PUBKEY}};
  // Moves out the digests only; entries is a separate span and is still valid when the asset table
  // is built from it below.
  c.script_digests = std::move(assets.script_digests);
  c.window_icon = {32, 32, icon_pixels().data()};
  c.package_name = kProductName;
  c.package_version = kVersion;
  c.manifests = permission_manifests();
  c.capabilities = capabilities();
  // Reads the manifests and capabilities just stored in c, so it has to follow both. On failure
  // the caller gets the error and the half-filled context is dropped.
  auto acl = shell::Acl::resolve(c.manifests, c.capabilities);
  if (!acl) return std::move(acl).take_error();
  c.acl = std::move(acl).value();
  c.assets = shell::AssetTable(assets.entries);
  return c;
}

}  // namespace app
