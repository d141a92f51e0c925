#pragma once
// The application handle that plugins, the set-up step and commands receive.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Where the till's data go when the configuration folder cannot be used: $XDG_DATA_HOME/<id>,
// else ~/.local/share/<id>. Not created here.
Result<std::filesystem::path> resolve_fallback_data_dir(std::string_view identifier);

// Empty when the folder exists (made 0700 when missing) and a file can be created in it;
// otherwise why not.
std::string folder_problem(const std::filesystem::path& dir);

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
  // Where the database and the web view's storage live: the configuration folder, or the data
  // folder that replaced it when the configuration folder could not be used (set_data_dir).
  Result<std::filesystem::path> data_dir() const;
  void set_data_dir(std::filesystem::path dir);

  // What the till tells the user once it runs: something it cannot do and why (a folder it
  // could not use). The page asks for them at start.
  std::vector<std::string> notices() const;
  void add_notice(std::string text);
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

  // Stops the runtime's pools and print lanes (queued work is dropped) and waits up to `grace`
  // for running tasks. False when one still runs: then nothing here may be freed and the
  // process has to end without tearing the app down (Builder::run does).
  bool stop_tasks(std::chrono::milliseconds grace);

  Plugin* plugin(std::string_view name) const;
  void add_plugin(std::unique_ptr<Plugin> plugin);
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Command-line arguments of this process (the shell keeps them; the application ignores them).
  std::vector<std::string> args;
  bool browser_mode = false;

 private:
  // The runtime is declared first so it is destroyed last: its tasks use the state, events and
  // plugins below, and sockets in the state still need its scheduler while they close. ~App
  // stops it before any of them goes.
  std::unique_ptr<Runtime> runtime_;
  Context context_;
  StateRegistry state_;
  Events events_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WindowHandle>> windows_;
  std::string browser_url_;
  std::optional<std::filesystem::path> data_dir_;
  std::vector<std::string> notices_;
  std::function<void(std::function<void()>)> main_poster_;
  std::vector<std::function<void()>> main_queue_;
  std::function<void(int)> exit_handler_;
  std::vector<std::function<void()>> before_exit_;
};

}  // namespace shell
