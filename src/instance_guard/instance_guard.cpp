#include "instance_guard/instance_guard.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/instance_paths.hpp"
#include "shell/log.hpp"

namespace instance_guard {

namespace {
std::mutex g_mutex;
int g_lock_fd = -1;  // held for the life of the process; CLOEXEC, so an exec'd successor starts free

auto logger() { return shell::log::get("app_lib::instance_guard"); }

// Opens the lock file without O_CREAT: with fs.protected_regular, O_CREAT on a file another user
// made in a sticky folder fails even when the file exists, and that must not lock anyone out.
// Only a missing file is created, exclusively. O_NONBLOCK keeps a planted FIFO from hanging us.
int open_lock_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        ::fchmod(fd, 0644);  // whatever the umask: others must be able to open it to test the lock
      } else if (errno == EEXIST) {
        continue;  // another copy created it in between: open theirs
      }
    }
    if (fd < 0) {
      const int why = errno;  // taken before the logger, which may make calls of its own
      logger()->warn("the instance lock {} cannot be opened: {}; not guarding", path.string(), std::strerror(why));
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      logger()->warn("the instance lock {} is not a regular file; not guarding", path.string());
      ::close(fd);
      return -1;
    }
    return fd;
  }
  logger()->warn("the instance lock {} keeps changing; not guarding", path.string());
  return -1;
}

// True when a copy of this user answers on its hand-over socket.
bool own_copy_answers(const std::string& identifier) {
  auto path = shell::instance_socket_path(identifier, false);
  if (!path) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path->string();
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{1, 0};  // a full backlog must not hang the start
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void keep(int fd) {
  std::lock_guard lock(g_mutex);
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = fd;
}

void notify_stderr(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void notify_dialog(const std::string& caption, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    notify_stderr(caption, text);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

std::chrono::milliseconds deadline_from_env() {
  const char* v = std::getenv("TILL_GUARD_DEADLINE_MS");
  if (!v || !*v) return std::chrono::milliseconds(8000);
  char* end = nullptr;
  errno = 0;
  long long ms = std::strtoll(v, &end, 10);
  if (errno != 0 || *end != '\0' || ms <= 0 || ms > 3'600'000) return std::chrono::milliseconds(8000);
  return std::chrono::milliseconds(ms);
}
}  // namespace

Paths paths_for(const std::string& identifier) {
  auto socket = shell::instance_socket_path(identifier, false);
  return {shell::instance_lock_file(identifier), socket ? *socket : std::filesystem::path()};
}

Options default_options(bool browser_mode) {
  Options o;
  o.deadline = deadline_from_env();
  o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  o.notify = browser_mode ? notify_stderr : notify_dialog;
  o.exit = [](int code) { std::exit(code); };
  return o;
}

void ensure_single_instance(const std::string& identifier, bool browser_mode) {
  ensure_single_instance(identifier, default_options(browser_mode));
}

void ensure_single_instance(const std::string& identifier, const Options& options) {
  auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
  const auto start = now();
  const auto path = shell::instance_lock_file(identifier);
  int fd = open_lock_file(path);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    keep(fd);
    return;
  }
  if (errno != EWOULDBLOCK) {
    {
      const int why = errno;
      logger()->warn("the instance lock {} cannot be taken: {}; not guarding", path.string(), std::strerror(why));
    }
    ::close(fd);
    return;
  }
  logger()->info("another copy holds {}; waiting for it to answer or end", path.string());
  for (;;) {
    if (own_copy_answers(identifier)) {
      ::close(fd);  // not ours: the single-instance plugin hands over and exits
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      logger()->info("the other copy ended; starting");
      keep(fd);
      return;
    }
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return;
    }
    if (now() - start >= options.deadline) {
      ::close(fd);
      logger()->warn("another copy runs (of another user, or not answering); not starting");
      if (options.notify)
        options.notify(kCaption, kText);
      else
        notify_stderr(kCaption, kText);
      if (options.exit)
        options.exit(0);
      else
        std::exit(0);
      return;
    }
    if (options.sleep)
      options.sleep(options.pause);
    else
      std::this_thread::sleep_for(options.pause);
  }
}

bool holds_lock() {
  std::lock_guard lock(g_mutex);
  return g_lock_fd >= 0;
}

void release() {
  std::lock_guard lock(g_mutex);
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace instance_guard
