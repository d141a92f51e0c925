#pragma once
// Keeps the till to one running copy per machine, across users: two copies would print every
// ticket twice. A machine-wide advisory lock says "a copy runs"; the running copy's per-user
// hand-over socket (the shell's single-instance plugin) says whether it is ours to hand over to.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace instance_guard {

struct Paths {
  std::filesystem::path lock_file;  // machine-wide, shared by every user
  std::filesystem::path socket;     // per user: the running copy's hand-over socket; empty when
                                    // this user's socket folder is missing or not safe to use
};

// Both come from shell/instance_paths.hpp; TILL_RUNTIME_DIR (tests, several tills in network
// namespaces) moves both.
Paths paths_for(const std::string& identifier);

struct Options {
  std::chrono::milliseconds deadline{8000};
  std::chrono::milliseconds pause{200};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: this thread sleeps
  // Tells the user another copy runs (GTK dialog in window mode, standard error in browser mode).
  std::function<void(const std::string& caption, const std::string& text)> notify;  // empty: standard error
  std::function<void(int)> exit;                                                    // empty: std::exit
};

// The options ensure_single_instance(identifier, browser_mode) uses: the real clock, sleep and
// exit, the dialog (window mode) or standard error (browser mode), and a deadline of 8 s, or of
// TILL_GUARD_DEADLINE_MS milliseconds when that is set to a positive number (process tests).
Options default_options(bool browser_mode);

// Returns when this process may go on starting: it holds the lock, or a copy of this user runs
// and answers on its socket (the single-instance plugin then hands over and exits), or the lock
// could not be used at all (then nothing is guarded). Otherwise it retries every `pause`; at the
// deadline it tells the user and exits 0.
void ensure_single_instance(const std::string& identifier, bool browser_mode);
void ensure_single_instance(const std::string& identifier, const Options& options);

// True while this process holds the lock.
bool holds_lock();

// Releases the lock (a restart does this before the new copy starts). Safe to call again.
void release();

inline constexpr const char* kCaption = "Kavrel Services";
inline constexpr const char* kText =
    "Kavrel Services is already running on this computer (it may be open under another Windows user).\n\n"
    "Only one copy can run at a time, otherwise tickets print twice. Close the other copy first.";

}  // namespace instance_guard
