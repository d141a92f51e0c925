#pragma once
// Keeps the till to one running copy per machine, across users.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace instance_guard {

struct Paths {
  std::filesystem::path lock_file;  // machine-wide, shared by every user
  std::filesystem::path socket;     // per user: the running copy's hand-over socket
};

// TILL_RUNTIME_DIR (tests, several tills in network namespaces) moves both.
Paths paths_for(const std::string& identifier);

struct Options {
  std::chrono::milliseconds deadline{8000};
  std::chrono::milliseconds pause{200};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
  // Tells the user another copy runs (GTK dialog in window mode, standard error in browser mode).
  std::function<void(const std::string& caption, const std::string& text)> notify;
  std::function<void(int)> exit;
};

// Returns when this process may go on starting; otherwise tells the user and exits 0.
void ensure_single_instance(const std::string& identifier, bool browser_mode);
void ensure_single_instance(const std::string& identifier, const Options& options);

// Releases the lock (a restart does this before the new copy starts).
void release();

inline constexpr const char* kCaption = "Kavrel Services";
inline constexpr const char* kText =
    "Kavrel Services is already running on this computer (it may be open under another Windows user).\n\n"
    "Only one copy can run at a time, otherwise tickets print twice. Close the other copy first.";

}  // namespace instance_guard
