#pragma once
// Remote support through RustDesk on Linux: where the program is, its ID and version, and the
// set-up that installs it from a bundled package when one is present and applies the support
// servers and the password with the program's own command line, in one elevated step.
// The elevated step runs no file the till's user could change: its script travels on the
// command line of /bin/sh, and the bundled package is installed only from a copy the step makes
// itself in a folder only root can write, after that copy matched the digest built into the
// binary (the till's user owns the install root, so the package there proves nothing).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace remote_support {

struct RemoteSupportStatus {
  bool supported = false;  // this machine can run the set-up (elevation available)
  bool bundled = false;    // a RustDesk package lies in the resource directory
  bool installed = false;  // an installed RustDesk program was found
  std::optional<std::string> id;
  std::optional<std::string> version;
};

shell::Json to_json(const RemoteSupportStatus& status);

struct Options {
  // Where an installed RustDesk is looked for, in this order; the first that exists counts.
  std::vector<std::filesystem::path> program_candidates;
  // The application's resource directory; none: no package can be bundled.
  std::optional<std::filesystem::path> resource_dir;
  // Parent of the set-up's private folder.
  std::filesystem::path temp_dir;
  // Prefix that runs a command with administrator rights (pkexec); empty: already privileged.
  std::vector<std::string> elevation;
  // Installs a package file given as its last argument (run elevated, inside the set-up).
  std::vector<std::string> install_command;
  // SHA-256 of the one package this build installs (lower-case hex); empty: none is bundled.
  std::string package_sha256;
  // Where the elevated step makes its private copy of the package: a folder no other user can
  // rename things in (root's own, or sticky like /tmp).
  std::filesystem::path privileged_work_parent = "/tmp";

  std::chrono::milliseconds query_timeout{10000};   // each --get-id / --version
  std::chrono::seconds call_timeout{60};             // each configuring call inside the set-up
  std::chrono::seconds install_timeout{180};         // the package install
  std::chrono::seconds install_settle{10};           // pause after a fresh install
  std::chrono::milliseconds setup_timeout{600000};   // the whole elevated run, prompt included
  int status_reads = 16;                             // reads after a set-up while the ID is missing
  std::chrono::milliseconds status_interval{2000};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: this thread sleeps
};

// The Linux install locations (the .deb's /usr/bin, /usr/local, /opt, the flatpak export), the
// resource directory beside the executable, $TMPDIR or /tmp, pkexec unless running as root,
// apt-get for the package and the package digest this build was made with.
Options default_options();

// The package the set-up installs when RustDesk is missing, relative to the resource directory.
inline constexpr const char* kBundledPackage = "rustdesk/rustdesk.deb";

std::optional<std::filesystem::path> installed_rustdesk_exe(const Options& options);
// The package in the resource directory, when this build carries a digest to check it with.
std::optional<std::filesystem::path> bundled_rustdesk_installer(const Options& options);

// Lower-case hex SHA-256 of a file; none when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// Runs the program with one argument and returns its trimmed standard output, or none when it
// could not start, printed nothing, or ran over `timeout` (then it is killed with its group).
std::optional<std::string> run_rustdesk_query(const std::filesystem::path& exe, const std::string& arg,
                                              std::chrono::milliseconds timeout);

// Never fails: whatever cannot be found or asked ends as false or null.
RemoteSupportStatus read_remote_support_status(const Options& options);

struct SetupRequest {
  std::string host;
  std::string key;
  std::optional<std::string> relay;
  std::optional<std::string> api;
  std::string password;
};

// Checks the arguments, runs the elevated set-up and reads the status again until it has an ID.
shell::Result<RemoteSupportStatus> run_remote_support_setup(const Options& options, const SetupRequest& request);

// The set-up's script (exposed for tests); the password is never part of it.
std::string build_setup_script(const Options& options, const std::optional<std::filesystem::path>& installed,
                               const std::optional<std::filesystem::path>& package, const SetupRequest& request);

// Text helpers.
std::string sh_single_quote(std::string_view text);
std::string trim_unicode(std::string_view text);  // also replaces invalid UTF-8 with U+FFFD
std::string collapse_whitespace(std::string_view text);
std::string truncate_chars(std::string_view text, size_t max_chars = 300);

// Messages of the set-up.
inline constexpr const char* kNotBundled = "RustDesk is not bundled with this build of the app";
inline constexpr const char* kNotInstalled = "RustDesk did not finish installing";
inline constexpr const char* kDeclined = "The administrator password prompt was declined";
inline constexpr const char* kNoPrompt =
    "No password prompt is available on this desktop, so remote support cannot be set up here";
inline constexpr const char* kPackageChanged = "The bundled RustDesk package does not match this build of the app";
inline constexpr const char* kTimedOut = "RustDesk setup timed out — run Set up again";

}  // namespace remote_support
