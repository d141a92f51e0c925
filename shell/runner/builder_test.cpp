// How the shell picks its transport from the arguments and the environment, and what it says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/builder.hpp"

namespace {

// Sets or unsets one environment variable for a scope and puts the earlier state back at the end,
// so cases do not leak into each other.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below; an
    // empty optional means the variable was unset.
    if (const char* v = std::getenv(name)) was_ = v;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    if (was_)
      ::setenv(name_, was_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The pointers refer to the by-value args, which outlive the call; options_from_args skips element
// 0 when it looks for flags.
shell::RunOptions parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return shell::options_from_args(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(RunOptions, BrowserModeWithoutADisplaySaysWhy) {
  struct Case {
    const char* display;
    const char* wayland;
    std::vector<std::string> args;
    bool browser;
    bool no_display;
  };
  // An empty variable counts as no display, like an unset one. In the last row --browser is seen
  // first, so no_display becomes !true, which is false.
  const std::vector<Case> cases = {
      {":0", nullptr, {"till"}, false, false},
      {nullptr, "wayland-0", {"till"}, false, false},
      {":0", nullptr, {"till", "--browser"}, true, false},
      {nullptr, nullptr, {"till"}, true, true},
      {"", "", {"till"}, true, true},
      {nullptr, nullptr, {"till", "--browser"}, true, false},  // asked for: nothing to explain
  };
  for (const auto& c : cases) {
    Env d("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland);
    auto o = parse(c.args);
    EXPECT_EQ(o.browser, c.browser) << (c.display ? c.display : "-") << " " << c.args.size();
    EXPECT_EQ(o.no_display, c.no_display) << (c.display ? c.display : "-") << " " << c.args.size();
  }
  EXPECT_EQ(shell::no_display_line("http://127.0.0.1:47813/?token=ab"),
            "No display found: serving the till to a browser at http://127.0.0.1:47813/?token=ab");
}
