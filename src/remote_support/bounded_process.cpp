/*
 * Runs a program without a shell under a time limit, optionally feeding it a short text and
 * collecting its standard output. run_bounded wires up the descriptors, spawns the child in its
 * own process group, then alternates between draining the pipe and checking for the exit until the
 * deadline. A child that overruns is killed with its group and reaped, and the outcome is marked
 * as timed out. program_available is a separate check that a name leads to an executable file.
 */
#include "remote_support/bounded_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace remote_support {

namespace {

// Owns one descriptor and closes it once. Copying is barred because two owners would both close
// the number, which might by then belong to another file.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string sys_error(int e) { return std::strerror(e); }

// Never negative, since poll would take a negative wait as endless. Part milliseconds are cut off,
// so 0.9 ms left already counts as 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Sets either the exit code or the signal, never both.
void record_status(ProcessOutcome& out, int status) {
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
}

// Reads what the pipe holds right now; false at end of file or on an error.
bool drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now, but a writer still holds the pipe open. This relies on the descriptor being
    // non-blocking; otherwise the read would hang here.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

// An error result means the program was never started. Once it runs, a failing exit, a signal and
// a time-out are all reported inside the outcome.
shell::Result<ProcessOutcome> run_bounded(const ProcessRequest& request) {
  if (request.argv.empty()) return shell::err("no program given");

  int out_pipe[2] = {-1, -1};
  if (request.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return shell::err(sys_error(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  int in_pair[2] = {-1, -1};
  // A socket pair rather than a pipe, because send can then suppress SIGPIPE for this one write if
  // the child has already gone.
  if (request.stdin_text && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    return shell::err(sys_error(errno));
  Fd in_ours(in_pair[0]), in_child(in_pair[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.stdin_text)
    posix_spawn_file_actions_adddup2(&actions, in_child.fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.capture_stdout)
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a kill at the limit reaches whatever it started; default signal
  // handling, since this process may ignore SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers refer to the strings in the request, which must stay unchanged until the spawn
  // returns.
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, hence sys_error(rc) below.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return shell::err(sys_error(rc));
  // The parent must drop its copies of the child's ends: while it held the write end, the output
  // pipe would never report end of file.
  in_child.reset();
  out_write.reset();

  const auto deadline = std::chrono::steady_clock::now() + request.timeout;

  if (request.stdin_text) {
    // Small texts only (a password and a line break): they fit the socket's buffer at once.
    const std::string& text = *request.stdin_text;
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(in_ours.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the program went away or does not read; it sees a short input
      }
    }
    // Closing our end gives the program end of file after the text, so one that reads to the end
    // does not wait for more.
    in_ours.reset();
  }

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // drain reads until nothing is left, so our end must not block. The child's end is a separate
  // open file and stays blocking.
  if (out_read.fd >= 0) ::fcntl(out_read.fd, F_SETFL, ::fcntl(out_read.fd, F_GETFL) | O_NONBLOCK);

  ProcessOutcome out;
  bool exited = false;
  int status = 0;
  while (!exited) {
    struct pollfd fds[2];
    nfds_t n = 0;
    int pid_index = -1, out_index = -1;
    if (pidfd.fd >= 0) {
      pid_index = static_cast<int>(n);
      fds[n++] = {pidfd.fd, POLLIN, 0};
    }
    if (out_read.fd >= 0) {
      out_index = static_cast<int>(n);
      fds[n++] = {out_read.fd, POLLIN, 0};
    }
    int wait_ms = remaining_ms(deadline);
    // Without a pidfd (old kernels) the child is looked at every 20 ms.
    if (pidfd.fd < 0 && wait_ms > 20) wait_ms = 20;
    // With neither a pidfd nor a pipe to watch, a plain sleep paces the loop.
    int pr = n ? ::poll(fds, n, wait_ms) : (::usleep(static_cast<useconds_t>(wait_ms) * 1000), 0);
    if (pr < 0 && errno != EINTR) break;
    if (out_index >= 0 && pr > 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR))) {
      // At end of file the pipe leaves the poll set; a hung-up descriptor would make every later
      // poll return at once.
      if (!drain(out_read.fd, out.stdout_text)) out_read.reset();
    }
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      break;
    }
    (void)pid_index;
    // Tested after waitpid, so a child that ended right at the limit still counts as exited, and
    // even a zero timeout gets one look.
    if (remaining_ms(deadline) == 0) break;
  }

  if (exited) {
    record_status(out, status);
    // Collects what was written between the last drain and the exit. It does not wait for end of
    // file, so a surviving grandchild holding the pipe cannot stall it.
    if (out_read.fd >= 0) drain(out_read.fd, out.stdout_text);
    return out;
  }

  out.timed_out = true;
  // The negative number addresses the whole group; the child alone is the fallback.
  if (::kill(-pid, SIGKILL) != 0 && ::kill(pid, SIGKILL) != 0) {
    // Not ours to signal (it now runs as another user): leave it, but reap it when it ends.
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    // Neither exit code nor signal is set on this path, because the child may still be running.
    return out;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Usually records SIGKILL, but a child that finished just before the kill reports its own status
  // alongside timed_out.
  record_status(out, status);
  return out;
}

// A name with a slash is tested as it stands; others are looked up in the PATH folders in turn.
bool program_available(const std::string& program) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    // A folder can also pass the X_OK test, so only regular files are accepted.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return executable(program);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty PATH elements are skipped, so the current folder is not searched on their account.
    if (!dir.empty() && executable(dir + "/" + program)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace remote_support
