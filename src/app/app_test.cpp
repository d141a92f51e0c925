/*
 * Checks the application's configuration and its command layer against fixed expectations. The
 * Config tests build a context from the embedded assets and compare identity, grants and served
 * pages with pinned values. The Dispatch tests build an app from the same kind of context, route
 * calls through a dispatcher to the application's handler and block until each answer arrives.
 * Commands find their shared state in what a test has registered with the app, so registration has
 * to come before the call that needs it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../../shell/src/test_util.hpp"
#include "app/commands.hpp"
#include "app/config.hpp"
#include "lan/lan.hpp"
#include "remote_support/remote_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/sql.hpp"

// Declared at global scope because the definition lives in another translation unit; inside the
// unnamed namespace below it would name a different function with internal linkage.
std::span<const shell::Asset> till_embedded_assets();

using shell::Caller;
using shell::Json;
using shell::testing::make_call;
using shell::testing::wait;

namespace {

// Builds a new context on each call, so a test may modify it or move it into an app. The check is
// an EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one.
shell::Context context() {
  auto c = app::generate_context({till_embedded_assets(), {}});
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// The grant list the configuration has to match, kept as plugin and command rows and flattened
// into the form the access list reports: the row for sql with close becomes "plugin:sql|close".
std::set<std::string> expected_grants() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"process", {"exit", "restart"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"thermal-printer", {"list_thermal_printers", "print_thermal_printer"}},
      {"updater", {"check", "download", "download_and_install", "install", "status"}},
  };
  std::set<std::string> out;
  for (const auto& [plugin, cmds] : table)
    for (const auto& c : cmds) out.insert("plugin:" + plugin + "|" + c);
  return out;
}

}  // namespace

TEST(Config, IdentityWindowAndUpdater) {
  auto c = context();
  EXPECT_EQ(c.product_name, "Kavrel Services");
  EXPECT_EQ(c.identifier, "com.kavrel.services.offline");
  EXPECT_EQ(c.version, "0.6.13");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].width, 1280);
  EXPECT_EQ(c.windows[0].height, 800);
  EXPECT_EQ(c.windows[0].min_width, 1024);
  EXPECT_EQ(c.windows[0].min_height, 600);
  // The placeholders in braces are compared literally: at this stage the endpoint is still a
  // template.
  auto endpoint = c.plugins["updater"]["endpoints"][0].get<std::string>();
  EXPECT_NE(endpoint.find("/api/updates/desktop/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
  // With four bytes per pixel, 4096 bytes means 1024 pixels, for instance 32 by 32. Only the
  // product is checked, not the shape.
  EXPECT_EQ(c.window_icon.width * c.window_icon.height * 4, 4096);
}

TEST(Config, PermissionsGrantExactlyTheListedCommands) {
  auto c = context();
  EXPECT_EQ(c.manifests.size(), 15u);
  EXPECT_EQ(c.acl.permission_count(), 358u);
  auto granted = c.acl.granted_names();
  // 106 is the sum of the 13 rows in expected_grants. The count alone would miss one command
  // swapped for another; the set comparison after it catches that.
  EXPECT_EQ(granted.size(), 106u);
  EXPECT_EQ(granted, expected_grants());

  // The reference caller for the checks below. The last two checks each change one field of it,
  // first the label and then the flag, while asking for the same sql command that is allowed here,
  // so each field is shown to matter alone.
  const Caller main{"main", true, nullptr};
  EXPECT_FALSE(c.acl.allowed("thermal-printer", "test_thermal_printer", main));
  EXPECT_FALSE(c.acl.allowed("thermal-printer", "ping", main));
  EXPECT_TRUE(c.acl.allowed("thermal-printer", "print_thermal_printer", main));
  EXPECT_TRUE(c.acl.allowed("sql", "execute", main));
  EXPECT_TRUE(c.acl.allowed("window", "destroy", main));
  // A grant covers single commands, not a whole plugin: destroy is in the window row, set_title is
  // not.
  EXPECT_FALSE(c.acl.allowed("window", "set_title", main));
  EXPECT_FALSE(c.acl.allowed("log", "log", main));
  EXPECT_FALSE(c.acl.allowed("sql", "execute", Caller{"other", true, nullptr}));
  EXPECT_FALSE(c.acl.allowed("sql", "execute", Caller{"main", false, nullptr}));
}

TEST(Config, EmbeddedUiIsCompressedAndServed) {
  auto c = context();
  auto index = c.assets.serve("/");
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_NE(index->body.find("<title>Kavrel Services</title>"), std::string::npos);
  EXPECT_NE(index->body.find("id=\"root\""), std::string::npos);
  // Compares totals, so a single small asset may grow when stored as long as the whole shrinks. An
  // empty asset list fails too, since 0 is not less than 0.
  std::size_t stored = 0, served = 0;
  for (const auto& a : c.assets.entries()) {
    stored += a.size;
    served += a.raw_size;
  }
  EXPECT_LT(stored, served);
  // A path that belongs to the page's own routing still yields the index document, so reloading a
  // deep link opens the interface.
  EXPECT_EQ(c.assets.serve("/dashboard/settings/updates").value().key, "/index.html");
}

// Names are gathered in sets, so 21 counts distinct names. The asynchronous set is compared in
// full: moving a command between the two kinds fails here even if the totals stay the same.
TEST(Commands, TableHasTwentyOneWithSevenAsync) {
  std::set<std::string> async, all;
  for (const auto& c : app::command_table()) {
    all.insert(c.name);
    if (c.async) async.insert(c.name);
  }
  EXPECT_EQ(all.size(), 21u);
  EXPECT_EQ(all.count("startup_notices"), 1u);
  EXPECT_EQ(async, (std::set<std::string>{"lan_peer_call", "remote_support_setup", "remote_support_status",
                                          "discover_printers", "check_printer", "atomic_upsert_rows",
                                          "lan_set_network"}));
}

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : app(context()), d(app) { d.set_invoke_handler(app::invoke_handler); }
  // Sends one command and blocks for its answer, so consecutive calls in a test run strictly in
  // order and later ones see the effects of earlier ones.
  shell::testing::Answer call(const std::string& cmd, Json args = Json::object()) {
    auto [c, f] = make_call(cmd, std::move(args));
    d.dispatch(std::move(c));
    return wait(f);
  }
  // Must stay declared before d: members are constructed in declaration order, and d is built from
  // app.
  shell::App app;
  shell::Dispatcher d;
};

TEST_F(Dispatch, LanCommandsNeedTheHubState) {
  app.state().manage(std::make_shared<shell::sql::DbInstances>());  // the sql plugin registers it at start
  for (const auto& c : app::command_table()) {
    // Every command receives the same argument, which suits few of them. That is enough, because
    // only the missing-state message is examined; for lan_ commands it must appear even where
    // required arguments are absent, as with lan_peer_call.
    std::string name = c.name;
    auto a = call(name, {{"ready", true}});
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("lan_", 0) == 0) {
      ASSERT_FALSE(a.ok) << name;
      EXPECT_NE(a.error.find("state not managed for field `state` on command `" + name + "`"), std::string::npos)
          << a.error;
    } else {
      EXPECT_EQ(a.error.find("state not managed"), std::string::npos) << name << ": " << a.error;
    }
  }
}

TEST_F(Dispatch, StartupNoticesListWhatTheTillCouldNotSetUp) {
  auto none = call("startup_notices");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, Json::array());
  // Added after the first call, so the second answer shows that notices are read at call time.
  app.add_notice("The till's configuration folder cannot be used (x is not a folder).");
  auto one = call("startup_notices");
  ASSERT_TRUE(one.ok) << one.error;
  EXPECT_EQ(one.value, Json::array({"The till's configuration folder cannot be used (x is not a folder)."}));
}

TEST_F(Dispatch, StationReadyStoresTheFlag) {
  // The test keeps its own pointer to the registered state, so it can read the flag that the
  // command writes.
  auto lan = std::make_shared<lan::LanState>();
  app.state().manage(lan);
  // The integer 1 is not converted to a boolean; the refused call must leave the flag untouched.
  auto bad = call("lan_set_station_ready", {{"ready", 1}});
  EXPECT_EQ(bad.error,
            "invalid args `ready` for command `lan_set_station_ready`: invalid type: integer `1`, expected a boolean");
  EXPECT_FALSE(lan->station_ready.load());
  auto missing = call("lan_set_station_ready");
  EXPECT_NE(missing.error.find("missing required key ready"), std::string::npos);
  auto good = call("lan_set_station_ready", {{"ready", true}});
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_TRUE(good.value.is_null());
  EXPECT_TRUE(lan->station_ready.load());
}

TEST_F(Dispatch, ArgumentReadingComesBeforeTheBody) {
  app.state().manage(std::make_shared<lan::LanState>());
  app.state().manage(std::make_shared<shell::sql::DbInstances>());
  struct Case {
    std::string cmd;
    Json args;
    std::string error_part;  // "" means: reading passed (the body answered)
  };
  // Status 70000 is beyond 65535, the largest u16, while a null or absent status is accepted. The
  // last row shows that command names are case-sensitive.
  const std::vector<Case> cases = {
      {"lan_respond", {{"reqId", "r"}, {"ok", true}, {"body", nullptr}, {"status", 70000}}, "expected u16"},
      {"lan_respond", {{"reqId", "r"}, {"ok", true}, {"body", nullptr}, {"status", nullptr}}, ""},
      {"lan_respond", {{"reqId", "r"}, {"ok", true}, {"body", nullptr}}, ""},
      {"lan_respond", {{"reqId", 5}, {"ok", true}, {"body", nullptr}}, "invalid args `reqId`"},
      {"lan_publish_catalog", {{"version", "c-1"}, {"catalog", {}}, {"waiters", {}}, {"branchName", nullptr}}, ""},
      {"lan_publish_catalog", {{"version", "c-1"}, {"catalog", {}}}, "missing required key waiters"},
      {"discover_printers", Json::object(), ""},
      {"discover_printers", {{"extraHosts", {1}}}, "invalid args `extraHosts`"},
      {"check_printer", Json::object(), "missing required key address"},
      {"check_printer", {{"address", 5}}, "invalid args `address`"},
      {"remote_support_setup", {{"host", "h"}, {"key", "k"}}, "missing required key password"},
      {"atomic_upsert_rows", {{"db", "sqlite:x.db"}, {"writes", "no"}}, "invalid args `writes`"},
      {"lan_peer_call", {{"peerId", "p"}, {"kind", "k"}}, "missing required key body"},
      {"LAN_STATUS", Json::object(), "command LAN_STATUS not found"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    if (c.error_part.empty()) {
      // The body may succeed or fail for its own reasons; only a complaint about reading the
      // arguments counts as a failure.
      EXPECT_EQ(a.error.find("invalid args"), std::string::npos) << c.cmd << ": " << a.error;
    } else {
      EXPECT_NE(a.error.find(c.error_part), std::string::npos) << c.cmd << ": " << a.error;
    }
  }
}

TEST_F(Dispatch, PeerCommands) {
  auto lan = std::make_shared<lan::LanState>();
  app.state().manage(lan);
  auto peers = call("lan_peers");
  ASSERT_TRUE(peers.ok) << peers.error;
  EXPECT_EQ(peers.value["has_branch_key"], false);
  EXPECT_EQ(peers.value["peers"], Json::array());
  // The rows also fix which error wins. The peer is unknown in all of them, yet an unknown kind or
  // a badly typed requestId is reported first.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"peerId", "p"}, {"kind", "k"}, {"body", nullptr}}, "invalid_request: unknown peer call k"},
      {{{"peerId", "p"}, {"kind", "nudge"}, {"body", Json::object()}}, "unknown_peer: till p is not on the network"},
      {{{"peerId", "p"}, {"kind", "nudge"}, {"body", Json::object()}, {"requestId", 5}}, "invalid args `requestId`"},
  };
  for (const auto& c : cases) {
    auto a = call("lan_peer_call", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
  }
}

TEST_F(Dispatch, RemoteSupportCommandsAnswerFromTheLinuxLayer) {
  namespace fs = std::filesystem;
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/rs-cmd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path program = root / "rustdesk";
  // Stands in for the real program. The temporary stream closes at the end of the statement, so
  // the script is fully written and no longer open for writing when it is executed. The spaces
  // around the id are there to be trimmed; the inner one must survive.
  std::ofstream(program) << "#!/bin/sh\ncase \"$1\" in --get-id) echo ' 123 456 ';; --version) echo 1.3.2;; esac\n";
  fs::permissions(program, fs::perms::owner_all);
  auto options = std::make_shared<remote_support::Options>();
  options->program_candidates = {program};
  options->temp_dir = root;
  // Any install attempt runs a command that just fails, and the empty sleep below removes real
  // waiting from retries.
  options->install_command = {"false"};
  options->sleep = [](std::chrono::milliseconds) {};
  app.state().manage(options);

  auto status = call("remote_support_status");
  ASSERT_TRUE(status.ok) << status.error;
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(status.value.dump(),
            R"({"supported":true,"bundled":false,"installed":true,"id":"123 456","version":"1.3.2"})");

  auto bad = call("remote_support_setup", {{"host", "h"}, {"key", "k"}, {"relay", nullptr}, {"password", "short"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Invalid generated password");

  auto good = call("remote_support_setup",
                   {{"host", "h.example"}, {"key", "k"}, {"relay", nullptr}, {"password", "abcdefABCDEF12"}});
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.value, status.value);
  fs::remove_all(root);
}

// The check before a job to a saved printer is part of printing: it answers while set-up,
// downloads and scans hold every blocking thread.
TEST_F(Dispatch, APrinterCheckAnswersWhileEveryBlockingThreadIsHeld) {
  // Shared with the held tasks, which may still be waking when the test ends.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool open = false;
  };
  // Each task copies this pointer, so the mutex and condition outlive the test body if a task
  // wakes late.
  auto gate = std::make_shared<Gate>();
  // Clamps the core count to 2 through 16: an unknown count of 0 gives 2, 8 stays 8, 64 gives 16.
  // It has to track the size of the blocking pool: with fewer threads the wait below times out,
  // and with more than held + 4 some would stay free.
  const int held = static_cast<int>(std::max(2u, std::min(16u, std::thread::hardware_concurrency())));
  for (int i = 0; i < held + 4; ++i)
    app.runtime().spawn_blocking([gate] {
      std::unique_lock lock(gate->m);
      ++gate->waiting;
      // The test and the held tasks wait on the same condition, so all are notified; waking just
      // one could pick a held task and leave the test asleep.
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  bool all_held;
  {
    std::unique_lock lock(gate->m);
    // Bounded, so a smaller pool fails the test instead of hanging it.
    all_held = gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->waiting >= held; });
  }
  // If the threads were not all held, the call would prove nothing and is skipped. The assertion
  // waits until the gate is open, because returning earlier would leave the tasks blocked.
  auto a = all_held ? call("check_printer", {{"address", "tcp://127.0.0.1:9"}}) : shell::testing::Answer{};
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
    gate->cv.notify_all();
  }
  ASSERT_TRUE(all_held);
  ASSERT_TRUE(a.ok) << a.error;
  // The default turns a missing key into a plain mismatch rather than an exception.
  EXPECT_EQ(a.value.value("kind", ""), "tcp");
}
