/*
 * Holds the state that the shell's threads share and works out which folders the till may use. One
 * mutex guards the windows, notices, queues and callbacks; callbacks are copied or swapped out
 * under it and called after release, so they may call back into the app. Work for the main thread
 * waits in a queue until a poster is installed. The plugin list is outside the lock, and the
 * runner fills it before plugin setup starts.
 */
#include "shell/app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/plugin.hpp"

namespace shell {

// TILL_CONFIG_DIR is taken as it stands, without the identifier. A relative XDG_CONFIG_HOME is
// ignored; with HOME=/home/a and identifier test.till the result is /home/a/.config/test.till.
Result<std::filesystem::path> resolve_config_dir(std::string_view identifier) {
  if (const char* o = std::getenv("TILL_CONFIG_DIR"); o && *o) return std::filesystem::path(o);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x) / std::string(identifier);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config" / std::string(identifier);
  return err("the configuration directory cannot be determined: neither XDG_CONFIG_HOME nor HOME is set");
}

Result<std::filesystem::path> resolve_fallback_data_dir(std::string_view identifier) {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x) / std::string(identifier);
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".local" / "share" / std::string(identifier);
  return err("no data folder can be determined: neither XDG_DATA_HOME nor HOME is set");
}

// Returns an empty string when the folder is usable, otherwise the reason. A missing folder is
// created along the way.
std::string folder_problem(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    if (std::filesystem::exists(dir, ec)) return dir.string() + " is not a folder";
    // Missing parents get the default mode; only the last folder is made private with 0700.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return "cannot create " + dir.parent_path().string() + ": " + ec.message();
    // EEXIST passes because another process may have just made it; the next check tells a folder
    // from a file.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + dir.string() + ": " + std::strerror(errno);
    if (!std::filesystem::is_directory(dir, ec)) return dir.string() + " is not a folder";
  }
  // Permissions alone do not say it (a read-only mount, a full disk): try a file.
  const auto probe = dir / (".till-probe-" + std::to_string(::getpid()));
  // The process id keeps two tills from sharing a probe, and O_EXCL with O_NOFOLLOW keeps the open
  // from touching an existing file or link.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot write in " + dir.string() + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// The folder set as a replacement wins; otherwise data lives in the configuration folder.
Result<std::filesystem::path> App::data_dir() const {
  {
    std::lock_guard lock(mutex_);
    if (data_dir_) return *data_dir_;
  }
  return config_dir();
}

void App::set_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

std::vector<std::string> App::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

void App::add_notice(std::string text) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(text));
}

App::App(Context context) : runtime_(std::make_unique<Runtime>()), context_(std::move(context)) {}

// Every task has returned before the plugins, the events and the state they use are freed.
App::~App() { runtime_->shutdown(); }

// False means tasks outlived the grace; the runner then ends the process instead of destroying the
// app under them.
bool App::stop_tasks(std::chrono::milliseconds grace) { return runtime_->shutdown(grace); }

// The pointer is borrowed from the list, and the lock covers only the search. Null when no label
// matches.
WindowHandle* App::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

void App::add_window(std::shared_ptr<WindowHandle> window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

std::string browser_address_line(const std::string& url) { return "Open the till in a browser: " + url; }

std::string App::browser_url() const {
  std::lock_guard lock(mutex_);
  return browser_url_;
}

void App::set_browser_url(std::string url) {
  std::lock_guard lock(mutex_);
  browser_url_ = std::move(url);
}

void App::run_on_main(std::function<void()> fn) {
  std::function<void(std::function<void()>)> poster;
  {
    std::lock_guard lock(mutex_);
    if (!main_poster_) {
      main_queue_.push_back(std::move(fn));
      return;
    }
    // Copied so that the poster runs unlocked; it may run fn at once, and fn may need this mutex.
    poster = main_poster_;
  }
  poster(std::move(fn));
}

void App::set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex_);
    main_poster_ = poster;
    // The swap empties the queue, so each waiting function is posted once, in the order it was
    // added.
    queued.swap(main_queue_);
  }
  for (auto& fn : queued) poster(std::move(fn));
}

// With a handler installed, running the before-exit hooks is left to the code that ends the
// process.
void App::request_exit(int code) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = exit_handler_;
  }
  if (handler)
    handler(code);
  else {
    run_before_exit_hooks();
    std::exit(code);
  }
}

void App::set_exit_handler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

void App::on_before_exit(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_exit_.push_back(std::move(hook));
}

void App::run_before_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // Taking the list makes a second call harmless: hooks that already ran are gone, and only ones
    // added since would run.
    hooks.swap(before_exit_);
  }
  for (auto& h : hooks) h();
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void App::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

}  // namespace shell
