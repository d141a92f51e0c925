#include "shell/app.hpp"

#include <cstdlib>

#include "shell/plugin.hpp"

namespace shell {

Result<std::filesystem::path> resolve_config_dir(std::string_view identifier) {
  if (const char* o = std::getenv("TILL_CONFIG_DIR"); o && *o) return std::filesystem::path(o);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x) / std::string(identifier);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config" / std::string(identifier);
  return err("the configuration directory cannot be determined: neither XDG_CONFIG_HOME nor HOME is set");
}

App::App(Context context) : context_(std::move(context)), runtime_(std::make_unique<Runtime>()) {}

App::~App() = default;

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
    poster = main_poster_;
  }
  poster(std::move(fn));
}

void App::set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex_);
    main_poster_ = poster;
    queued.swap(main_queue_);
  }
  for (auto& fn : queued) poster(std::move(fn));
}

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
