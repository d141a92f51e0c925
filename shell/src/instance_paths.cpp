/*
 * Works out where the running instance keeps its lock file and its socket. The lock is shared
 * between users and so goes into a folder open to everyone, while the socket goes into a folder
 * for one user. TILL_RUNTIME_DIR overrides both places.
 */
#include "shell/instance_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace shell {

namespace {
// An unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A private folder must be ours alone: anyone else who could write into it could put their own
// socket there and read the arguments a later copy hands over.
Result<void> check_private(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow links, so a link is seen as such and not as the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0)
    return err("the folder " + dir.string() + " cannot be read: " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return err("the folder " + dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid())
    return err("the folder " + dir.string() + " belongs to uid " + std::to_string(st.st_uid) + ", not to us");
  // 077 covers all group and other bits: mode 0750 leaves 050 and is refused, with "750" in the
  // message.
  if ((st.st_mode & 077) != 0)
    return err("the folder " + dir.string() + " is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
               std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")");
  return {};
}
}  // namespace

std::filesystem::path shared_lock_dir(const std::filesystem::path& preferred, const std::filesystem::path& fallback) {
  struct stat st {};
  // 01777 means everyone may write and the sticky bit is set; a folder lacking any of these bits
  // sends the lock to the fallback.
  if (::stat(preferred.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 01777) == 01777) return preferred;
  return fallback;
}

std::filesystem::path instance_lock_file(std::string_view identifier) {
  std::string name = std::string(identifier) + "-till.lock";
  if (auto dir = env("TILL_RUNTIME_DIR"); !dir.empty()) return std::filesystem::path(dir) / name;
  return shared_lock_dir("/run/lock", "/tmp") / name;
}

Result<std::filesystem::path> instance_socket_dir(std::string_view identifier, bool create) {
  const std::string uid = std::to_string(::geteuid());
  std::filesystem::path dir;
  if (auto base = env("TILL_RUNTIME_DIR"); !base.empty()) {
    dir = std::filesystem::path(base) / ("user-" + uid);
  } else if (auto xdg = env("XDG_RUNTIME_DIR"); !xdg.empty() && xdg[0] == '/') {
    return std::filesystem::path(xdg);  // the session's own folder, made private by the system
  } else {
    dir = std::filesystem::path("/tmp") / (std::string(identifier) + "-" + uid);
  }
  // An existing folder is accepted here because the check below judges it anyway. mkdir makes one
  // level only, so the parent must exist. Without `create`, a missing folder fails in that check.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("the folder " + dir.string() + " cannot be created: " + std::strerror(errno));
  if (auto r = check_private(dir); !r) return std::move(r).take_error();
  return dir;
}

Result<std::filesystem::path> instance_socket_path(std::string_view identifier, bool create) {
  auto dir = instance_socket_dir(identifier, create);
  if (!dir) return std::move(dir).take_error();
  return *dir / (std::string(identifier) + "-sic.sock");
}

}  // namespace shell
