/*
 * Answers whether a network interface name is on the allowed list. The list comes from the
 * environment when either variable is set, otherwise from a process-wide choice guarded by a
 * mutex; with neither, nothing is allowed.
 */
#include "shell/netconf.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace shell::net {

namespace {
std::mutex choice_mutex;
std::optional<std::vector<std::string>> choice;
}  // namespace

std::vector<std::string> parse_interface_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    auto item = text.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.emplace_back(item);
    // For the last item end is text.size(), so start moves past it and the loop stops. Left at
    // npos, end + 1 would wrap to 0 and parsing would start over.
    start = end + 1;
  }
  return out;
}

bool fixed_by_environment() { return std::getenv("TILL_LAN_INTERFACES") || std::getenv("TILL_LAN_BIND"); }

void set_chosen_interfaces(std::optional<std::vector<std::string>> names) {
  std::lock_guard lock(choice_mutex);
  choice = std::move(names);
}

std::optional<std::vector<std::string>> chosen_interfaces() {
  std::lock_guard lock(choice_mutex);
  return choice;
}

std::vector<std::string> lan_interfaces() {
  if (fixed_by_environment()) {
    const char* env = std::getenv("TILL_LAN_INTERFACES");
    // With only TILL_LAN_BIND set, env is null and the list is empty; the stored choice is not
    // consulted.
    return env ? parse_interface_list(env) : std::vector<std::string>{};
  }
  return chosen_interfaces().value_or(std::vector<std::string>{});
}

bool lan_interface_allowed(std::string_view name) {
  auto list = lan_interfaces();
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace shell::net
