#pragma once
// Puts the shell together: plugins (set up in registration order), the invoke handler,
// the set-up hook, then the transport's event loop on the calling thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace shell {

struct RunOptions {
  bool browser = false;          // --browser: serve on 127.0.0.1 for a real browser
  std::uint16_t browser_port = 0;  // 0: TILL_BROWSER_PORT, else the default below
  std::vector<std::string> args;   // the process's arguments
  bool no_display = false;         // browser mode because neither DISPLAY nor WAYLAND_DISPLAY is set
};

// What the user is told when the configuration folder cannot be used: `why`, and where the
// data are kept instead (`kept`).
std::string unusable_config_notice(const std::string& why, const std::string& kept);

// What browser mode says at start when it was chosen because there is no display.
std::string no_display_line(const std::string& url);

inline constexpr std::uint16_t kDefaultBrowserPort = 47813;

// Reads --browser and --browser-port=N from the process's arguments.
RunOptions options_from_args(int argc, char** argv);

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(std::function<Result<void>(App&)> hook);

  // Returns the exit code when the event loop ends.
  int run(Context context, RunOptions options);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  std::function<Result<void>(App&)> setup_;
};

// Transports (shell/src): each runs the loop on the calling thread until exit.
int run_window(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup);
int run_browser(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup,
                std::uint16_t port);

}  // namespace shell
