/*
 * Keeps three small JSON records in a directory: the server id with its port, the list of paired
 * devices, and a key with an optional till code. Reading goes from the whole file text through a
 * strict parse to a typed value, and a missing or malformed file comes back as no value or an
 * empty list. Writing goes the other way: the value becomes a JSON tree, then text, then a
 * temporary file that is renamed over the old one. The store writers return nothing, so a failed
 * write shows up in the log alone.
 */
#include "lan/store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/log.hpp"

namespace lan::store {

namespace fs = std::filesystem;
using shell::Json;

namespace {

auto logger() { return shell::log::get("app_lib::lan::store"); }

// Parses one JSON value and notes whether a member in `known` repeats inside an object at `level`
// (1 = the outermost objects: the top-level object, or the elements of the top-level array). A repeated member
// of the record is an error, as it would be for any strict record reader.
std::optional<Json> parse_strict(std::string_view text, std::size_t level, const std::set<std::string>& known) {
  // One set per object now open, so its size is the nesting depth; arrays do not count. At level
  // 1, {"port":1,"port":2} is refused, while {"x":{"port":1},"port":2} passes because the inner
  // key is met at depth 2.
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (seen.size() == level && parsed.is_string()) {
          const auto& k = parsed.get_ref<const std::string&>();
          if (known.count(k) && !seen.back().insert(k).second) repeated = true;
        }
        break;
      default: break;
    }
    // Keeps every value; a repeat is only flagged here and judged once the parse is over.
    return true;
  };
  auto v = shell::parse_json(text, cb);
  if (!v || repeated || v->is_discarded()) return std::nullopt;
  return std::move(v).value();
}

// An empty file gives an empty text, not nullopt; the JSON parse then refuses it.
std::optional<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The order matters: parse_devices collects the values in this order and fills Device by position.
const std::vector<std::string>& device_members() {
  static const std::vector<std::string> m = {"id", "name", "platform", "token_hash", "paired_at", "paired_by",
                                             "last_seen"};
  return m;
}

}  // namespace

Json device_json(const Device& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["platform"] = d.platform;
  j["token_hash"] = d.token_hash;
  j["paired_at"] = d.paired_at;
  j["paired_by"] = d.paired_by;
  j["last_seen"] = d.last_seen;
  // Left out when empty; parse_devices accepts a record without it, so the round trip holds.
  if (!d.user_id.empty()) j["user_id"] = d.user_id;
  return j;
}

// A missing port keeps the ServerConfig default, but a port that is present and unusable refuses
// the whole record: 65535 passes, 65536, -1, "80" and null do not.
std::optional<ServerConfig> parse_server_config(std::string_view text) {
  auto v = parse_strict(text, 1, {"server_id", "port"});
  if (!v || !v->is_object()) return std::nullopt;
  ServerConfig c;
  auto id = v->find("server_id");
  if (id == v->end() || !id->is_string()) return std::nullopt;
  c.server_id = id->get<std::string>();
  auto port = v->find("port");
  if (port != v->end()) {
    // Must be asked before is_number_integer, which is true for unsigned numbers as well.
    if (port->is_number_unsigned()) {
      auto p = port->get<std::uint64_t>();
      if (p > 65535) return std::nullopt;
      c.port = static_cast<std::uint16_t>(p);
    } else if (port->is_number_integer()) {
      return std::nullopt;  // negative
    } else {
      return std::nullopt;  // text, float, null, ...
    }
  }
  return c;
}

// All or nothing: one element that is not an object, or lacks a text for one of the seven members,
// refuses the whole list.
std::optional<std::vector<Device>> parse_devices(std::string_view text) {
  const auto& names = device_members();
  auto v = parse_strict(text, 1, std::set<std::string>(names.begin(), names.end()));
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<Device> out;
  for (const auto& e : *v) {
    if (!e.is_object()) return std::nullopt;
    std::vector<std::string> f;
    for (const auto& n : names) {
      auto it = e.find(n);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      f.push_back(it->get<std::string>());
    }
    Device d{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    // Not one of the seven: kept when it is a text, else left out as unknown.
    if (auto it = e.find("user_id"); it != e.end() && it->is_string()) d.user_id = it->get<std::string>();
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<ServerConfig> read_server_config(const fs::path& dir) {
  auto text = read_all(dir / "server.json");
  if (!text) return std::nullopt;
  return parse_server_config(*text);
}

// A missing, unreadable or malformed file all give the same empty list, so the caller cannot tell
// them apart.
std::vector<Device> read_devices(const fs::path& dir) {
  auto text = read_all(dir / "devices.json");
  if (!text) return {};
  auto list = parse_devices(*text);
  return list ? std::move(*list) : std::vector<Device>{};
}

// When an id occurs twice, the later entry in the list wins.
std::map<std::string, Device> devices_by_id(const std::vector<Device>& list) {
  std::map<std::string, Device> m;
  for (const auto& d : list) m[d.id] = d;
  return m;
}

// Strict handling throws on text that is not valid UTF-8; write_store_file catches that.
std::string written_form(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::strict); }

// Until the rename, a failure leaves the old file as it was. The temporary name depends on the
// target alone, so two calls for the same file must not overlap.
shell::Result<void> write_file_atomic(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path tmp = file.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return shell::err(std::string("cannot write ") + tmp.filename().string() + ": " + std::strerror(errno));
  // A file left by an earlier run may carry other permissions; the key must not stay readable.
  if (::fchmod(fd, mode) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return shell::err(std::string("cannot set the mode of ") + tmp.filename().string() + ": " + std::strerror(e));
  }
  // write may take only part: if 6 of 10 bytes go out, the next round starts at offset 6 with 4
  // left.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return shell::err(std::string("cannot write ") + tmp.filename().string() + ": " + std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return shell::err(std::string("cannot flush ") + tmp.filename().string() + ": " + std::strerror(e));
  }
  if (::close(fd) != 0) return shell::err(std::string("cannot close ") + tmp.filename().string() + ": " + std::strerror(errno));
  if (::rename(tmp.c_str(), file.c_str()) != 0)
    return shell::err(std::string("cannot replace ") + file.filename().string() + ": " + std::strerror(errno));
  return {};
}

void write_store_file(const fs::path& dir, const std::string& name, const Json& value, mode_t mode) {
  std::string text;
  try {
    // Done before any file is touched, so a value that cannot be serialized leaves the stored one
    // in place.
    text = written_form(value);
  } catch (const Json::exception& e) {
    logger()->warn("[lan] failed to serialize {}: {}", name, e.what());
    return;
  }
  if (auto r = write_file_atomic(dir / name, text, mode); !r) logger()->warn("[lan] failed to persist {}", name);
}

void write_server_config(const fs::path& dir, const ServerConfig& config) {
  Json j = Json::object();
  j["server_id"] = config.server_id;
  j["port"] = config.port;
  write_store_file(dir, "server.json", j);
}

void save_devices(const fs::path& dir, const std::map<std::string, Device>& devices) {
  // An empty directory means nothing is persisted.
  if (dir.empty()) return;
  std::vector<const Device*> list;
  for (const auto& [id, d] : devices) list.push_back(&d);
  // paired_at is compared as text; the map hands the devices over by id, and the stable sort keeps
  // that order among equal times.
  std::stable_sort(list.begin(), list.end(), [](const Device* a, const Device* b) { return a->paired_at < b->paired_at; });
  Json arr = Json::array();
  for (const auto* d : list) arr.push_back(device_json(*d));
  // Token digests are not secrets, but nobody else on the machine needs to read them.
  write_store_file(dir, "devices.json", arr, 0600);
}

// The key must be a non-empty text, though its digits are not checked here. A till code that is
// absent or null stays unset; any other non-text refuses the record.
std::optional<PeerKeyFile> parse_peer_key_file(std::string_view text) {
  auto v = parse_strict(text, 1, {"key", "till_code"});
  if (!v || !v->is_object()) return std::nullopt;
  auto key = v->find("key");
  if (key == v->end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return std::nullopt;
  PeerKeyFile f;
  f.key_hex = key->get<std::string>();
  if (auto code = v->find("till_code"); code != v->end()) {
    if (code->is_string()) f.till_code = code->get<std::string>();
    else if (!code->is_null()) return std::nullopt;
  }
  return f;
}

std::optional<PeerKeyFile> read_peer_key_file(const fs::path& dir) {
  // Without this, the path would be relative and name a file in the working directory.
  if (dir.empty()) return std::nullopt;
  auto text = read_all(dir / "branch_key.json");
  if (!text) return std::nullopt;
  return parse_peer_key_file(*text);
}

void save_peer_key_file(const fs::path& dir, const std::optional<PeerKeyFile>& file) {
  if (dir.empty()) return;
  if (!file) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so clearing twice is quiet.
    fs::remove(dir / "branch_key.json", ec);
    if (ec) logger()->warn("[lan] failed to remove branch_key.json: {}", ec.message());
    return;
  }
  Json j = Json::object();
  j["key"] = file->key_hex;
  // Null is written for no code, which parse_peer_key_file reads back as unset.
  j["till_code"] = file->till_code ? Json(*file->till_code) : Json(nullptr);
  write_store_file(dir, "branch_key.json", j, 0600);
}

}  // namespace lan::store
