/*
 * Decides which network interfaces the till serves and applies a new choice while it runs.
 * Entries, given as interface names or addresses, are resolved to names against the computer's
 * current address list, saved as JSON in the hub's directory and handed to shell::net. The
 * listener is then rebound before advertising restarts. A choice fixed by the environment blocks
 * set_network, and the report functions show the resulting state.
 */
#include "lan/network.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <map>

#include "lan/mod/catalog.hpp"
#include "lan/store/store.hpp"
#include "shell/log.hpp"
#include "shell/netconf.hpp"

namespace lan {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 64;  // interface names are at most 15 bytes on Linux

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// An unset variable gives null and one set to nothing gives "", so the screen can tell them apart.
SortedJson env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? SortedJson(std::string(v)) : SortedJson(nullptr);
}

}  // namespace

// Groups the addresses by interface and returns the interfaces in name order. One without an
// address that private_lan_ipv4 accepts does not appear at all.
std::vector<ShopInterface> shop_interfaces(const std::vector<InterfaceAddress>& list) {
  std::map<std::string, ShopInterface> by_name;
  for (const auto& a : list) {
    auto ip = private_lan_ipv4(a);
    if (!ip) continue;
    auto& s = by_name[a.name];
    s.name = a.name;
    // One address marked up is enough for the whole interface.
    s.up = s.up || a.up;
    s.addresses.push_back(dotted(*ip));
  }
  std::vector<ShopInterface> out;
  for (auto& [name, s] : by_name) {
    std::vector<std::uint32_t> ips;
    for (const auto& t : s.addresses) ips.push_back(*parse_dotted(t));
    std::sort(ips.begin(), ips.end());
    ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
    s.addresses.clear();
    for (auto ip : ips) s.addresses.push_back(dotted(ip));
    out.push_back(std::move(s));
  }
  return out;
}

// No value means no usable saved choice, whether the file is absent or malformed. An empty list is
// different: it is a valid choice that names no interface.
std::optional<std::vector<std::string>> read_network_choice(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  std::ifstream in(dir / kNetworkFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken JSON comes back as a discarded value, which the next line tests
  // first.
  auto j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("interfaces") || !j["interfaces"].is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& n : j["interfaces"]) {
    // One bad entry rejects the whole file, so a choice is never applied in part.
    if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > kMaxNameBytes) return std::nullopt;
    if (std::find(names.begin(), names.end(), n.get<std::string>()) == names.end()) names.push_back(n.get<std::string>());
  }
  return names;
}

void load_network_choice(const fs::path& dir) { shell::net::set_chosen_interfaces(read_network_choice(dir)); }

shell::Result<std::vector<std::string>> resolve_network_choice(const std::vector<std::string>& entries,
                                                              const std::vector<InterfaceAddress>& list) {
  std::vector<std::string> names;
  const auto shops = shop_interfaces(list);
  auto add = [&](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const auto& raw : entries) {
    const std::string e = trimmed(raw);
    if (e.empty()) continue;
    if (e.size() > kMaxNameBytes) return shell::err("\"" + e.substr(0, 20) + "…\" is not a network interface of this computer");
    if (auto ip = parse_dotted(e)) {
      // The top byte is the first number of the address. Loopback is tested before the private
      // ranges so that it gets its own message and is not called public.
      if ((*ip >> 24) == 127)
        return shell::err(e + " is this computer's own loopback address: choose the network phones and tills are on");
      if (!private_ipv4_range(*ip))
        return shell::err(e + " is a public address: the till serves only a shop's private network (10.x.x.x, "
                              "172.16.x.x to 172.31.x.x, 192.168.x.x)");
      // Stores the interface's name rather than the address, so the choice still holds when the
      // address changes.
      auto it = std::find_if(shops.begin(), shops.end(), [&](const ShopInterface& s) {
        return std::find(s.addresses.begin(), s.addresses.end(), e) != s.addresses.end();
      });
      if (it == shops.end()) return shell::err("No network interface of this computer has the address " + e);
      add(it->name);
      continue;
    }
    const bool exists = std::any_of(list.begin(), list.end(), [&](const InterfaceAddress& a) { return a.name == e; });
    if (!exists) return shell::err("No network interface named \"" + e + "\" on this computer");
    // Names that shop_interfaces lists are accepted here; the checks below only find the reason
    // for refusing the rest.
    if (std::any_of(shops.begin(), shops.end(), [&](const ShopInterface& s) { return s.name == e; })) {
      add(e);
      continue;
    }
    if (is_virtual_adapter(e)) return shell::err("\"" + e + "\" is a virtual adapter, not the shop's network");
    // Gathers the interface's IPv4 addresses for the message; having none gets a different answer
    // from having only unsuitable ones.
    std::vector<std::string> others;
    for (const auto& a : list)
      if (a.name == e && a.is_ipv4) others.push_back(dotted(a.ipv4));
    if (others.empty()) return shell::err("\"" + e + "\" has no IPv4 address yet: connect it to the shop's network first");
    std::string joined;
    for (const auto& o : others) joined += (joined.empty() ? "" : ", ") + o;
    return shell::err("\"" + e + "\" has no private address (" + joined +
                      "): the till serves only a shop's private network (10.x.x.x, 172.16.x.x to 172.31.x.x, 192.168.x.x)");
  }
  return names;
}

Json network_interfaces_json(const std::vector<InterfaceAddress>& list) {
  const auto chosen = shell::net::lan_interfaces();
  Json out = Json::array();
  for (const auto& s : shop_interfaces(list)) {
    Json j = Json::object();
    j["name"] = s.name;
    j["addresses"] = s.addresses;
    j["up"] = s.up;
    j["chosen"] = std::find(chosen.begin(), chosen.end(), s.name) != chosen.end();
    out.push_back(std::move(j));
  }
  return out;
}

Json network_setting_json(LanState& st) {
  std::vector<std::string> listening;
  {
    std::shared_lock lock(st.status_mutex);
    // Copied so that the status lock is released before the calls below.
    listening = st.status.listening;
  }
  const bool fixed = shell::net::fixed_by_environment();
  const auto chosen = shell::net::chosen_interfaces();
  SortedJson out = SortedJson::object();
  out["fixed_by_environment"] = fixed;
  // An environment setting counts as a choice, even when none was made on the screen.
  out["chosen"] = fixed || chosen.has_value();
  out["interfaces"] = shell::net::lan_interfaces();
  SortedJson env = SortedJson::object();
  env["TILL_LAN_INTERFACES"] = env_value("TILL_LAN_INTERFACES");
  env["TILL_LAN_BIND"] = env_value("TILL_LAN_BIND");
  out["environment"] = std::move(env);
  out["listening"] = listening;
  const auto reachable = reachable_addresses(listening);
  out["addresses"] = reachable;
  out["shop_network"] = serves_shop_network(reachable);
  // Filled as sorted JSON first, so the members reach the caller in sorted order.
  return to_ordered(out);
}

// Checks, saves and only then applies the choice. A refused entry or a failed write returns early
// and leaves the running choice as it was.
shell::Result<Json> set_network(const std::shared_ptr<LanState>& st, const std::vector<std::string>& entries) {
  if (shell::net::fixed_by_environment())
    return shell::err("The network is fixed by the environment (TILL_LAN_INTERFACES or TILL_LAN_BIND is set): it cannot be "
                      "chosen on the screen");
  auto names = resolve_network_choice(entries, list_interface_addresses());
  if (!names) return std::move(names).take_error();
  // A hub kept in memory has no directory, so its choice lasts only as long as the process.
  if (!st->dir.empty()) {
    Json file = Json::object();
    file["interfaces"] = *names;
    if (auto w = store::write_file_atomic(st->dir / kNetworkFile, store::written_form(file), 0644); !w)
      return shell::err("Could not save the network choice: " + w.error());
  }
  shell::net::set_chosen_interfaces(*names);
  std::string list;
  for (const auto& n : *names) list += (list.empty() ? "" : ", ") + n;
  shell::log::get("app_lib::lan")->info("[lan] shop network chosen: [{}]", list);

  std::function<void(std::function<void()>)> rebind;
  std::function<void()> restart_browse;
  {
    std::lock_guard lock(st->follow_mutex);
    // Copied under the lock and called after it is released, so follow_mutex is not held during
    // the wait below.
    rebind = st->rebind;
    restart_browse = st->restart_browse;
  }
  if (rebind) {
    // The new addresses are bound (and the old ones closed) before the till says so anywhere.
    auto bound = std::make_shared<std::promise<void>>();
    auto waited = bound->get_future();
    // The callback shares ownership of the promise, so it can still set it after this function has
    // stopped waiting. It must run at most once, since a second set_value throws.
    rebind([bound] { bound->set_value(); });
    // Blocks the calling thread for up to ten seconds. A timeout is only logged, and advertising
    // restarts anyway.
    if (waited.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      shell::log::get("app_lib::lan")->warn("[lan] the hub took too long to follow the network choice");
    restart_advertising(*st);
    if (restart_browse) restart_browse();
  }
  // Read last, so the answer shows the listening addresses as they stand after the rebind or the
  // timeout.
  return network_setting_json(*st);
}

}  // namespace lan
