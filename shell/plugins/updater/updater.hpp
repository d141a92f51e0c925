#pragma once
// The shell's "updater" plugin: asks the update service whether another version is offered,
// downloads the package, checks its minisign signature against the key compiled into the
// configuration, installs it beside the running version and points the process plugin's
// restart at it.
//
// plugin:updater|check { headers?: [[name, value], ...], allowDowngrades?: bool, timeout?: ms }
//   GET endpoint with {{target}} = "linux", {{arch}} = the processor ("x86_64", "aarch64",
//   "armv7", "i686") and {{current_version}} = the configured version. The service answers
//   204 (nothing offered) or 200 with {version, url, signature, notes?, pub_date?}; `signature`
//   is the .minisig file, base64 or as text; `url` absolute or a path on the endpoint's origin.
//   Answer: null, or {rid, currentVersion, version, date, body, rawJson} (date and body null
//   when the service sends none; rawJson the service's object).
//
// plugin:updater|status {}
//   {enabled: bool, reason: text or null}: a build without a usable public key has updates off;
//   then check, download and install refuse with the reason and send nothing anywhere.
//
// plugin:updater|download_and_install { rid, onEvent: event name }
//   Events on onEvent, to the calling page, in this order:
//     {"event": "Started",  "data": {"contentLength": bytes or null}}
//     {"event": "Progress", "data": {"chunkLength": bytes}}   (once per piece received)
//     {"event": "Finished"}                                    (the whole package is here)
//   then the signature is checked and the package installed; resolves null, or rejects with
//   the reason (nothing installed). plugin:updater|download and |install do the two halves.
//   One of these runs at a time; another asked for meanwhile is refused. The request headers of
//   the check (the device token) go only to the update service's own origin; the package address
//   may redirect, at most 5 times and only to https addresses.
//
// Install layout (the root belongs to the user who runs the till):
//   ROOT/versions/<version>/kavrel-till   one folder per version, unpacked from the package
//   ROOT/current -> versions/<version>    the version that starts; switched by one rename
//   ROOT/previous -> versions/<older>     kept for rollback; older folders are removed
// The package is a tar archive (gzip allowed) holding the executable at its top level.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace updater {

struct Options {
  // Empty: the running executable's install root (ROOT/versions/<version>/kavrel-till).
  std::optional<std::filesystem::path> install_root;
  std::string executable = "kavrel-till";
  // Free bytes on the install root's file system; empty: statvfs.
  std::function<shell::Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  // Longest silence of the service during a download.
  std::chrono::milliseconds download_idle{30000};
};

inline constexpr const char* kUpdatesOff = "Updates are off in this build: no update key";
inline constexpr const char* kInstallRunning = "An update is already being installed";

// The endpoint placeholders for this platform.
inline constexpr const char* kTarget = "linux";
const char* arch_name();

// Fills {{target}}, {{arch}} and {{current_version}}.
std::string fill_endpoint(std::string endpoint, const std::string& version);

std::unique_ptr<shell::Plugin> updater_plugin(Options options = {});

}  // namespace updater
