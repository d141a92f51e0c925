/*
 * Carries out the status, device and peer-key commands on the shared LanState. The two listing
 * commands copy what they need under each lock in turn and build their JSON from the copies. The
 * key commands share decode_peer_key and is_till_code: set_peer_key puts the result in st.peers
 * and then in the key file, and restore_peer_key reads that file back through the same checks, so
 * it has to run before the hub needs the key.
 */
#include "lan/mod/commands.hpp"

#include <algorithm>

#include "lan/mod/addrs.hpp"
#include "shell/log.hpp"

namespace lan {

Json lan_status(LanState& st) {
  // Each lock covers just its own copy and none is held inside another, so members of one answer
  // may stem from slightly different moments.
  ServerStatus status;
  {
    std::shared_lock lock(st.status_mutex);
    status = st.status;
  }
  // Only where the hub listens: an address it does not serve would send a phone nowhere.
  const auto reachable = reachable_addresses(status.listening);
  SortedJson addresses = SortedJson::array();
  for (const auto& a : reachable) addresses.push_back(a);
  std::string branch_name;
  {
    std::shared_lock lock(st.branch_mutex);
    branch_name = st.branch.name;
  }
  // Stays null until a catalog has been published.
  SortedJson catalog_version = nullptr;
  {
    std::shared_lock lock(st.catalog_mutex);
    if (st.catalog) catalog_version = st.catalog->version;
  }
  const std::size_t phones = st.phones.receiver_count();
  std::size_t active = 0;
  {
    const auto now = st.clocks.mono();
    std::lock_guard lock(st.sessions_mutex);
    // Revoked sessions may still be in the map, so size() would count too many; a session whose
    // expiry equals now is already over.
    for (const auto& [t, s] : st.sessions)
      if (!s.revoked && now < s.expiry) ++active;
  }
  SortedJson out = SortedJson::object();
  out["running"] = status.running;
  out["error"] = status.error ? SortedJson(*status.error) : SortedJson(nullptr);
  out["server_id"] = st.server_id;
  const auto bound = st.bound_port.load();
  out["port"] = bound ? bound : st.port;
  out["tls"] = st.tls;
  out["scheme"] = st.tls ? "https" : "http";
  out["tls_error"] = st.tls_error ? SortedJson(*st.tls_error) : SortedJson(nullptr);
  out["cert_fp"] = st.cert_fp ? SortedJson(*st.cert_fp) : SortedJson(nullptr);
  out["addresses"] = std::move(addresses);
  out["shop_network"] = serves_shop_network(reachable);
  out["station_ready"] = st.station_ready.load();
  out["branch_name"] = branch_name;
  out["catalog_version"] = std::move(catalog_version);
  out["connected_phones"] = phones;
  out["active_sessions"] = active;
  return to_ordered(out);
}

Json list_devices(LanState& st) {
  std::vector<Device> copy;
  {
    std::lock_guard lock(st.devices_mutex);
    for (const auto& [id, d] : st.devices) copy.push_back(d);
  }
  // Phones with the same last_seen keep the order in which st.devices gave them.
  std::stable_sort(copy.begin(), copy.end(), [](const Device& a, const Device& b) { return a.last_seen > b.last_seen; });
  const auto connected = st.phones.connected_devices();
  std::unordered_map<std::string, std::chrono::system_clock::time_point> requests;
  {
    std::lock_guard lock(st.activity_mutex);
    // Copied whole, so the loop below runs without the lock.
    requests = st.last_request;
  }
  // After the stored members: whether a socket of the phone is open now, and when it last made
  // a request (null when none since the hub started), so phones of one name can be told apart.
  Json out = Json::array();
  for (const auto& d : copy) {
    Json j = store::device_json(d);
    j["connected"] = connected.count(d.id) > 0;
    auto it = requests.find(d.id);
    j["last_request"] = it == requests.end() ? Json(nullptr) : Json(utc_time_string(it->second, 0));
    out.push_back(std::move(j));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_peer_key(std::string_view key) {
  key = trim_unicode(key);
  // An odd digit count cannot form whole bytes, and refusing it here keeps key[i + 1] below within
  // the text.
  if (key.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < key.size(); i += 2) {
    int hi = nibble(key[i]), lo = nibble(key[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // Thirty digits make 15 bytes and are refused; 32 make 16 and pass. An empty key also ends here,
  // with no bytes.
  if (bytes.size() < 16) return std::nullopt;
  return bytes;
}

// "A" and "ABC" pass; an empty text, "ABCD", "a" and "A1" do not.
bool is_till_code(std::string_view code) {
  if (code.empty() || code.size() > 3) return false;
  return std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void set_peer_key(LanState& st, std::string_view key, const std::optional<std::string>& till_code) {
  auto decoded = decode_peer_key(key);
  // A good key rearms the warning, so the next bad one is logged again. A blank key is a plain
  // clearing and logs nothing.
  if (decoded) {
    st.peers.bad_key_logged.store(false);
  } else if (!trim_unicode(key).empty() && !st.peers.bad_key_logged.exchange(true)) {
    // Said once until a good key comes; the key itself is never written out.
    shell::log::get("app_lib::lan::peers")
        ->warn("[peers] the branch key is not valid (at least 32 hexadecimal digits are needed); peer sync is off");
  }
  // Set before the file is written, because the save below reads the code back from st.peers.
  if (till_code && is_till_code(*till_code)) st.peers.set_own_till_code(*till_code);
  // Copied rather than moved, since decoded is tested again for the file. Without a value it
  // clears the key.
  st.peers.set_key(decoded);
  // Two commands at once write the file one after the other.
  std::lock_guard lock(st.peer_key_file_mutex);
  // The file keeps the trimmed hex text, not the bytes. Clearing the key also drops the till code
  // from disk, though st.peers still holds it for this run.
  if (decoded)
    store::save_peer_key_file(st.dir, store::PeerKeyFile{std::string(trim_unicode(key)), st.peers.own_till_code()});
  else
    store::save_peer_key_file(st.dir, std::nullopt);
}

void restore_peer_key(LanState& st) {
  auto kept = store::read_peer_key_file(st.dir);
  if (!kept) return;
  // The kept text is checked like a newly given key; if it fails, neither key nor till code is
  // restored and the file is left as it is.
  auto decoded = decode_peer_key(kept->key_hex);
  if (!decoded) return;
  if (kept->till_code && is_till_code(*kept->till_code)) st.peers.set_own_till_code(*kept->till_code);
  st.peers.set_key(std::move(decoded));
  shell::log::get("app_lib::lan::peers")->info("[peers] the branch key kept by the last run is back");
}

}  // namespace lan
