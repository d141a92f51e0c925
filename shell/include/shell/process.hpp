#pragma once
// Starting this process anew: the process plugin's restart, and the updater's switch to
// another installed version.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

class App;

// Runs the app's before-exit hooks (the instance lock and socket are released, so the new
// process never hands over to this one), then replaces this process with `exe` run with `args`
// (args[0] included; empty: exe alone). Returns only when the exec failed.
Result<void> relaunch(App& app, const std::filesystem::path& exe, std::vector<std::string> args);

// The running executable (for a restart of the same version).
inline const std::filesystem::path kSelfExe = "/proc/self/exe";

// Shared state: once the updater has switched another version in, a restart starts that
// version's executable instead of the running one.
class RestartTarget {
 public:
  void set(std::filesystem::path exe) {
    std::lock_guard lock(mutex_);
    exe_ = std::move(exe);
  }
  std::filesystem::path get() const {
    std::lock_guard lock(mutex_);
    return exe_;
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path exe_;
};

}  // namespace shell
