/*
 * Delivers named events to the pages that listen for them, either to all of them or to one. Events
 * holds the pages weakly and takes a snapshot of the live ones; each page then matches the name
 * against its own listeners and posts one JSON message per match. Each class guards its list with
 * its own mutex, and neither holds it while posting.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace shell {

// Shared by all pages, so a listener id is unique across them.
std::atomic<std::uint64_t> Page::next_id_{1};

std::uint64_t Page::listen(const std::string& event) {
  auto id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  listeners_[id] = event;
  return id;
}

bool Page::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return listeners_.erase(id) > 0;
}

bool Page::deliver(const std::string& event, const Json& payload) {
  // Ids are copied so that post() runs without the lock and may lead back into listen or unlisten.
  // A listener removed in between can still get this message.
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, name] : listeners_)
      if (name == event) ids.push_back(id);
  }
  if (ids.empty()) return false;
  bool any = false;
  for (auto id : ids) {
    Json msg = {{"type", "event"}, {"event", event}, {"id", id}, {"payload", payload}};
    // post() stands left of `||` so that it runs for every id, even after one success. Invalid
    // UTF-8 is replaced instead of making dump throw.
    any = post(msg.dump(-1, ' ', false, Json::error_handler_t::replace)) || any;
  }
  return any;
}

bool Events::valid_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void Events::attach(const std::shared_ptr<Page>& page) {
  std::lock_guard lock(mutex_);
  pages_.push_back(page);
}

void Events::detach(const Page* page) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [page](const std::weak_ptr<Page>& w) {
    auto p = w.lock();
    // Pages that have already died are swept out along with the one named.
    return !p || p.get() == page;
  });
}

namespace {

Result<void> check_name(std::string_view name) {
  if (Events::valid_name(name)) return {};
  return err("event name `" + std::string(name) + "` may only hold letters, digits, '-', '/', ':' and '_'");
}

}  // namespace

std::vector<std::shared_ptr<Page>> Events::live_pages() {
  std::vector<std::shared_ptr<Page>> pages;
  std::lock_guard lock(mutex_);
  for (auto& w : pages_)
    if (auto p = w.lock()) pages.push_back(std::move(p));
  return pages;
}

Result<void> Events::emit(std::string_view name, const Json& payload) {
  if (auto ok = check_name(name); !ok) return ok;
  const std::string event(name);
  for (auto& p : live_pages()) p->deliver(event, payload);
  return {};
}

Result<bool> Events::emit_to_one(std::string_view name, const Json& payload) {
  if (auto ok = check_name(name); !ok) return std::move(ok).take_error();
  auto pages = live_pages();
  // Newest first, with the till's own window ahead of every browser tab.
  std::reverse(pages.begin(), pages.end());
  // Stable, so the newest-first order survives within both groups.
  std::stable_partition(pages.begin(), pages.end(), [](const auto& p) { return p->window_label() == "main"; });
  const std::string event(name);
  for (auto& p : pages)
    if (p->deliver(event, payload)) return true;
  return false;
}

}  // namespace shell
