#pragma once
// Events from the native side to the page: name + JSON, delivered to the listeners a page
// registered through plugin:event|listen. Callable from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

// A page attached to a transport (the window's web view, or one browser tab).
class Page : public std::enable_shared_from_this<Page> {
 public:
  virtual ~Page() = default;

  // Sends one message to the page's script; thread-safe. False when the page is gone.
  virtual bool post(const std::string& message_json) = 0;
  // The label of the native window showing the page; empty for a browser tab.
  virtual std::string window_label() const { return {}; }

  std::uint64_t listen(const std::string& event);
  bool unlisten(std::uint64_t id);
  // Delivers to every listener of the event on this page; false when none listens.
  bool deliver(const std::string& event, const Json& payload);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::string> listeners_;
  static std::atomic<std::uint64_t> next_id_;
};

class Events {
 public:
  static bool valid_name(std::string_view name);

  void attach(const std::shared_ptr<Page>& page);
  void detach(const Page* page);

  // Fails only for a name outside [A-Za-z0-9-/:_]; an event nobody listens to is still accepted.
  Result<void> emit(std::string_view name, const Json& payload);
  // For an event that must be handled once (a request the page answers): delivered to one page
  // only, the window `main` if it listens, else the page attached last that listens. Answers
  // whether a page took it; fails like emit for a bad name.
  Result<bool> emit_to_one(std::string_view name, const Json& payload);

 private:
  std::vector<std::shared_ptr<Page>> live_pages();  // in the order they were attached

  std::mutex mutex_;
  std::vector<std::weak_ptr<Page>> pages_;
};

}  // namespace shell
