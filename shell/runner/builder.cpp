#include "shell/builder.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace shell {

RunOptions options_from_args(int argc, char** argv) {
  RunOptions o;
  for (int i = 0; i < argc; ++i) o.args.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--browser") o.browser = true;
    if (a.rfind("--browser-port=", 0) == 0) o.browser_port = static_cast<std::uint16_t>(std::atoi(a.c_str() + 15));
  }
  // Without a display there is no window to open: serve the page for a browser instead.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) o.browser = true;
  return o;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

namespace {
// Log records also go to a file in the configuration directory, when it can be made.
void open_log_file(const App& app) {
  auto dir = app.config_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir / "logs", ec);
  if (ec) return;
  ::chmod(dir->c_str(), 0700);
  log::add_file_sink(*dir / "logs" / "till.log");
}
}  // namespace

int Builder::run(Context context, RunOptions options) {
  App app(std::move(context));
  open_log_file(app);
  app.args = options.args;
  app.browser_mode = options.browser;
  app.add_plugin(app_plugin());
  app.add_plugin(event_plugin());
  for (auto& p : plugins_) app.add_plugin(std::move(p));
  plugins_.clear();
  for (const auto& p : app.plugins()) {
    if (auto r = p->setup(app); !r) {
      log::get("app_lib")->error("plugin {} failed to start: {}", p->name(), r.error());
      return 1;
    }
  }
  Dispatcher dispatcher(app);
  dispatcher.set_invoke_handler(handler_);
  auto setup = setup_ ? setup_ : [](App&) -> Result<void> { return {}; };
  if (options.browser) {
    std::uint16_t port = options.browser_port;
    if (!port) {
      const char* env = std::getenv("TILL_BROWSER_PORT");
      port = env && *env ? static_cast<std::uint16_t>(std::atoi(env)) : kDefaultBrowserPort;
    }
    return run_browser(app, dispatcher, setup, port);
  }
  return run_window(app, dispatcher, setup);
}

}  // namespace shell
