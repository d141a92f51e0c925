#pragma once
// Test helpers for the window: a private X server per test process, child processes that are
// always reaped, temp folders that are always removed, and a thread-safe log of what the page
// reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"

namespace window_test {

using namespace std::chrono_literals;

inline bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "till-window-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process in its own process group; the group is killed when the object goes.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      std::perror("exec");
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    } else if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);  // whatever it left behind in its group
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    poll_exit();
    return pid_ > 0 && !status_;
  }
  // The exit status (as waitpid reports it), or none if it is still running after the wait.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!poll_exit() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return status_;
  }

 private:
  bool poll_exit() {
    if (status_ || pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a shell command of the test's own making and returns its standard output.
inline std::string capture(const std::string& command, int* exit_code = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (exit_code) *exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One Xvfb per test process (the tests run as separate processes, in parallel); -displayfd picks a
// free display without races. A child test of ours (TILL_WINDOW_TEST_CHILD) uses its parent's.
class XServer {
 public:
  static XServer& get() {
    static XServer d;
    return d;
  }
  bool available() const { return available_; }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  XServer() {
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    if (std::getenv("TILL_WINDOW_TEST_CHILD") && std::getenv("DISPLAY")) {
      available_ = true;
      name_ = std::getenv("DISPLAY");
      return;
    }
    if (!on_path("xvfb-run") || !on_path("Xvfb")) {
      error_ = "xvfb-run is not installed (Debian package xvfb); the window tests need an X server";
      return;
    }
    available_ = true;
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb did not start";
      return;
    }
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
  }
  bool available_ = false;
  std::string error_;
  std::string name_;
  pid_t pid_ = -1;
};

#define REQUIRE_DISPLAY()                                      \
  do {                                                         \
    auto& display = ::window_test::XServer::get();             \
    if (!display.available()) GTEST_SKIP() << display.error(); \
    ASSERT_FALSE(display.name().empty()) << display.error();   \
  } while (0)

// What the page reported, by kind, in arrival order. Waits never hold the lock.
class Reports {
 public:
  void push(const std::string& kind, shell::Json data) {
    {
      std::lock_guard lock(mutex_);
      log_[kind].push_back(std::move(data));
    }
    cv_.notify_all();
  }
  // The n-th (0-based) report of that kind, waiting for it up to the timeout.
  std::optional<shell::Json> wait(const std::string& kind, std::size_t n = 0, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    bool got = cv_.wait_for(lock, timeout, [&] { return closed_ || log_[kind].size() > n; });
    if (!got || log_[kind].size() <= n) return std::nullopt;
    return log_[kind][n];
  }
  std::size_t count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    return log_[kind].size();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<shell::Json>> log_;
  bool closed_ = false;
};

}  // namespace window_test
