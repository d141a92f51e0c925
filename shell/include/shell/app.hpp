#pragma once
// The application handle that plugins, the set-up step and commands receive.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"

namespace shell {

class Plugin;

// What the shell can do with a native window; each request reports its own outcome.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
};

// The per-user configuration directory: TILL_CONFIG_DIR when set (tests), else
// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>. Not created here.
Result<std::filesystem::path> resolve_config_dir(std::string_view identifier);

// "Open the till in a browser: URL": what browser mode prints once it serves, and what a later
// copy prints again for the running one.
std::string browser_address_line(const std::string& url);

class App {
 public:
  explicit App(Context context);
  ~App();

  const Context& context() const { return context_; }
  StateRegistry& state() { return state_; }
  Runtime& runtime() { return *runtime_; }
  Events& events() { return events_; }

  Result<std::filesystem::path> config_dir() const { return resolve_config_dir(context_.identifier); }
  Result<void> emit(std::string_view event, const Json& payload) { return events_.emit(event, payload); }

  // Windows the transport created; null when no window has that label (browser mode has none).
  WindowHandle* window(std::string_view label);
  void add_window(std::shared_ptr<WindowHandle> window);

  // Browser mode's address with its token (http://127.0.0.1:PORT/?token=...), once it serves;
  // empty before that and in window mode. The single-instance plugin hands it to a later copy
  // over this user's private socket, never through a file.
  std::string browser_url() const;
  void set_browser_url(std::string url);

  // Runs fn on the main (event-loop) thread; before the loop runs it is queued.
  void run_on_main(std::function<void()> fn);
  void set_main_poster(std::function<void(std::function<void()>)> poster);

  // Ends the event loop; run() then returns the code.
  void request_exit(int code);
  void set_exit_handler(std::function<void(int)> handler);

  // Hooks run just before the process execs or exits on purpose (release the instance lock and
  // socket, so a new copy never hands over to one that is going away).
  void on_before_exit(std::function<void()> hook);
  void run_before_exit_hooks();

  Plugin* plugin(std::string_view name) const;
  void add_plugin(std::unique_ptr<Plugin> plugin);
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Command-line arguments of this process (the shell keeps them; the application ignores them).
  std::vector<std::string> args;
  bool browser_mode = false;

 private:
  Context context_;
  StateRegistry state_;
  std::unique_ptr<Runtime> runtime_;
  Events events_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WindowHandle>> windows_;
  std::string browser_url_;
  std::function<void(std::function<void()>)> main_poster_;
  std::vector<std::function<void()>> main_queue_;
  std::function<void(int)> exit_handler_;
  std::vector<std::function<void()>> before_exit_;
};

}  // namespace shell
