#pragma once
// Where the single-instance lock (machine-wide) and the hand-over socket (per user) live. The
// guard in src/instance_guard and the single-instance plugin both take their paths from here,
// so the two always agree.
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// "<identifier>-till.lock": directly in $TILL_RUNTIME_DIR when set (tests, several tills in
// network namespaces), else in /run/lock when it is a sticky world-writable folder, else in /tmp.
std::filesystem::path instance_lock_file(std::string_view identifier);

// `preferred` when it is a folder with every bit of mode 1777 set, else `fallback`.
std::filesystem::path shared_lock_dir(const std::filesystem::path& preferred, const std::filesystem::path& fallback);

// The folder of this user's hand-over socket: $TILL_RUNTIME_DIR/user-<uid> when TILL_RUNTIME_DIR
// is set, else $XDG_RUNTIME_DIR (when absolute), else /tmp/<identifier>-<uid>. The first and the
// last are private folders we make ourselves: with `create` a missing one is made with mode 0700,
// and either way it must be a real folder (no symlink) owned by us with no group or other bits,
// or it is refused.
Result<std::filesystem::path> instance_socket_dir(std::string_view identifier, bool create);

// "<identifier>-sic.sock" in the folder above.
Result<std::filesystem::path> instance_socket_path(std::string_view identifier, bool create);

}  // namespace shell
