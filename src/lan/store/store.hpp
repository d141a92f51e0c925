#pragma once
// The hub's own files in its folder: server.json (identity and port) and devices.json (paired
// phones). Both are read strictly and rewritten whole through a temporary file and a rename.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace lan::store {

inline constexpr std::uint16_t kDefaultPort = 47800;

struct ServerConfig {
  std::string server_id;
  std::uint16_t port = kDefaultPort;
};

// One paired phone. The device token itself is never kept: only its SHA-256 digest.
struct Device {
  std::string id;
  std::string name;
  std::string platform;
  std::string token_hash;
  std::string paired_at;
  std::string paired_by;
  std::string last_seen;
  // The waiter who signed in on it last (empty in files of older builds): each waiter keeps only
  // a few phones paired.
  std::string user_id = {};
};

shell::Json device_json(const Device& d);

// Strict readers: nothing (or an empty list) for text that is not exactly the expected shape.
std::optional<ServerConfig> parse_server_config(std::string_view text);
std::optional<std::vector<Device>> parse_devices(std::string_view text);

std::optional<ServerConfig> read_server_config(const std::filesystem::path& dir);
std::vector<Device> read_devices(const std::filesystem::path& dir);

// Later entries with an id already seen replace the earlier one.
std::map<std::string, Device> devices_by_id(const std::vector<Device>& list);

// Pretty-printed with two blanks per level, no line break after the last bracket.
std::string written_form(const shell::Json& value);

// Writes bytes to file + ".tmp" (created with `mode`), flushes, renames it over file.
// The previous file stays as it was when any step fails.
shell::Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

// Logs failures at warn ("[lan] failed to persist NAME"); the caller carries on.
void write_store_file(const std::filesystem::path& dir, const std::string& name, const shell::Json& value,
                      mode_t mode = 0644);
void write_server_config(const std::filesystem::path& dir, const ServerConfig& config);

// The branch key the hub last held (hexadecimal, as the UI handed it over) and this till's code,
// kept in branch_key.json (0600, like the certificate's key) so that a hub signs its first answers
// after a start, before the page hands the key over again and whether the cloud answers or not.
struct PeerKeyFile {
  std::string key_hex;
  std::optional<std::string> till_code;
};
std::optional<PeerKeyFile> parse_peer_key_file(std::string_view text);
std::optional<PeerKeyFile> read_peer_key_file(const std::filesystem::path& dir);
// None removes the file. Failures are logged at warn without the key; the hub carries on.
void save_peer_key_file(const std::filesystem::path& dir, const std::optional<PeerKeyFile>& file);

// Sorted by paired_at ascending. A hub without a folder (empty dir) keeps its devices in memory only.
void save_devices(const std::filesystem::path& dir, const std::map<std::string, Device>& devices);

}  // namespace lan::store
