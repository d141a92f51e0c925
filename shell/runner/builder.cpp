#include "shell/builder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "../browser/browser_server.hpp"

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
  if ((!x || !*x) && (!w || !*w)) {
    o.no_display = !o.browser;
    o.browser = true;
  }
  return o;
}

std::string no_display_line(const std::string& url) {
  return "No display found: serving the till to a browser at " + url;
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

std::string unusable_config_notice(const std::string& why, const std::string& kept) {
  return "The till's configuration folder cannot be used (" + why +
         "). Waiter phones cannot connect, because the LAN hub needs that folder, and no log file is written. " +
         kept;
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

// A configuration folder that cannot be used costs the LAN hub and the log file, never the till:
// the database and the page's storage move to the data folder, and the user is told.
void check_config_dir(App& app) {
  auto dir = app.config_dir();
  const std::string why = dir ? folder_problem(*dir) : dir.error();
  if (why.empty()) return open_log_file(app);
  std::string kept;
  auto fallback = resolve_fallback_data_dir(app.context().identifier);
  const std::string fallback_problem = fallback ? folder_problem(*fallback) : fallback.error();
  if (fallback_problem.empty()) {
    app.set_data_dir(*fallback);
    kept = "Sales and settings are kept in " + fallback->string() + " meanwhile.";
  } else {
    kept = "No other folder could be used either (" + fallback_problem + "), so nothing can be stored.";
  }
  const std::string notice = unusable_config_notice(why, kept);
  log::get("app_lib")->error("{}", notice);
  app.add_notice(notice);
}

// Once the event loop has ended nothing may keep the process: tasks get this long to return
// (a remote-support prompt, a download or a printer that does not answer would not), and the
// whole close this long, or the process ends where it stands.
constexpr std::chrono::milliseconds kTaskGrace{800};
constexpr std::chrono::milliseconds kCloseLimit{1500};

// Armed once the loop has ended; disarmed when the app has been torn down (a test process that
// ran the shell goes on living).
class CloseDeadline {
 public:
  ~CloseDeadline() { disarmed_->store(true); }
  void arm(int code) {
    std::thread([code, disarmed = disarmed_] {
      std::this_thread::sleep_for(kCloseLimit);
      if (disarmed->load()) return;
      // No logger, no hooks: the main thread may be tearing them down right now. The kernel drops
      // the instance lock and the sockets with the process.
      static constexpr char kLine[] = "closing took too long; the till ends now\n";
      (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
      ::_exit(code);
    }).detach();
  }

 private:
  std::shared_ptr<std::atomic<bool>> disarmed_ = std::make_shared<std::atomic<bool>>(false);
};

// Stops the pools before anything they use (the dispatcher here, the app's plugins, events and
// state) is freed. A task still running after the grace is left where it is and the process ends
// at once, without freeing anything it may still touch.
int finish(App& app, CloseDeadline& deadline, int code) {
  deadline.arm(code);
  if (app.stop_tasks(kTaskGrace)) return code;
  log::get("app_lib")->warn("closing: tasks still running after {} ms are left unfinished", kTaskGrace.count());
  app.run_before_exit_hooks();
  log::flush();
  std::fflush(nullptr);
  ::_exit(code);
}
}  // namespace

int Builder::run(Context context, RunOptions options) {
  CloseDeadline deadline;  // outlives the app: disarmed only once the app is gone
  App app(std::move(context));
  check_config_dir(app);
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
    browser::Options how;
    if (options.no_display) {
      // Said before the address, so whoever started the till without a display knows why no
      // window opened.
      how.announce = [](const std::string& line) {
        const std::string prefix = browser_address_line("");
        const std::string url = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
        // The log keeps the reason, never the token.
        log::get("app_lib")->info("{}", no_display_line(url.substr(0, url.find("?token="))));
        for (const auto& l : {no_display_line(url), line}) std::fputs((l + "\n").c_str(), stdout);
        std::fflush(stdout);
      };
    }
    return finish(app, deadline, browser::serve(app, dispatcher, setup, port, std::move(how)));
  }
  return finish(app, deadline, run_window(app, dispatcher, setup));
}

}  // namespace shell
