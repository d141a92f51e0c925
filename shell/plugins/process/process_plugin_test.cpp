// The process plugin's commands against an App whose exit handler records the code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/process.hpp"

namespace {

// One plugin with an App of its own. The exit handler only records, so the test process lives on,
// and hooks and exit share one list so that their order can be compared. The callbacks hold this,
// so a Harness must stay where it was built.
struct Harness {
  shell::App app{shell::Context{}};
  std::vector<std::string> events;
  std::unique_ptr<shell::Plugin> plugin = shell::process_plugin();
  Harness() {
    app.set_exit_handler([this](int code) { events.push_back("exit " + std::to_string(code)); });
    app.on_before_exit([this] { events.push_back("hooks"); });
  }
  // Calls the command; returns the reply (value dump or "error: ...").
  std::optional<std::string> call(const std::string& cmd, shell::Json args) {
    std::optional<std::string> reply;
    shell::Invoke c;
    c.cmd = cmd;
    c.args = std::move(args);
    // Writes to a local by reference, so the command has to answer before handle() returns.
    c.reply = [&](shell::Result<shell::Json> r) { reply = r ? r->dump() : "error: " + r.error(); };
    // Empty also when the command was taken but never answered, so a test for a reply covers both.
    if (!plugin->handle(app, c)) return std::nullopt;
    return reply;
  }
};

TEST(ProcessPlugin, ExitRunsTheHooksThenEndsWithTheCode) {
  // No code and a null code both mean 0; 2147483647 is the largest int and must still pass.
  const std::vector<std::pair<shell::Json, int>> cases = {
      {shell::Json::object(), 0},           {{{"code", nullptr}}, 0}, {{{"code", 3}}, 3}, {{{"code", -1}}, -1},
      {{{"code", 2147483647}}, 2147483647},
  };
  for (const auto& [args, code] : cases) {
    SCOPED_TRACE(args.dump());
    Harness h;
    auto reply = h.call("exit", args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "null");
    EXPECT_EQ(h.events, (std::vector<std::string>{"hooks", "exit " + std::to_string(code)}));
  }
}

TEST(ProcessPlugin, ExitWithABadCodeIsRejectedAndNothingHappens) {
  // The large numbers are those a careless cast would let through: 4294967296 cut to 32 bits is 0,
  // and 18446744073709551615 read as signed is -1.
  for (shell::Json bad : {shell::Json("3"), shell::Json(1.5), shell::Json(true), shell::Json(4294967296LL),
                          shell::Json(-4294967296LL), shell::Json::array({1}), shell::Json(18446744073709551615ULL)}) {
    SCOPED_TRACE(bad.dump());
    Harness h;
    auto reply = h.call("exit", {{"code", bad}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("error: invalid args `code` for command `exit`", 0), 0u) << *reply;
    EXPECT_TRUE(h.events.empty());
  }
}

TEST(ProcessPlugin, UnknownCommandIsNotOurs) {
  Harness h;
  EXPECT_FALSE(h.call("kill", shell::Json::object()));
  EXPECT_EQ(h.plugin->name(), "process");
}

TEST(ProcessPlugin, RelaunchOfAMissingProgramReportsTheFailureAfterTheHooks) {
  Harness h;
  // The path does not exist, so execv fails and control comes back to the test.
  auto r = shell::relaunch(h.app, "/nonexistent/kavrel-till", {"kavrel-till", "--browser"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/nonexistent/kavrel-till"), std::string::npos) << r.error();
  // Only the hooks: a failed relaunch does not ask for an exit.
  EXPECT_EQ(h.events, std::vector<std::string>{"hooks"});
}

}  // namespace
