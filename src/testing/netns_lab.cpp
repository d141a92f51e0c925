/*
 * Starts programs by fork and exec, and drives the ip tool this way to create and delete network
 * namespaces. run adds a pipe to spawn and blocks until the child ends; the namespace code reaches
 * ip through it. The pid built into each name lets a later run tell whether the owner still lives.
 */
#include "testing/netns_lab.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace netns_lab {

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  if (argv.empty()) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // dup2 copies lack close-on-exec, so they survive the exec while run's O_CLOEXEC originals
    // close.
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

Output run(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = spawn(argv, null, pipefd[1], null);
  // The parent must drop its write end before reading, or read would never report end of file.
  if (null >= 0) ::close(null);
  ::close(pipefd[1]);
  Output o;
  if (pid < 0) {
    ::close(pipefd[0]);
    return o;
  }
  char buf[4096];
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed exec gives 127, death by signal -1.
  o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

bool can_build_namespaces() { return ::geteuid() == 0 && ok({"ip", "netns", "list"}); }

void Namespaces::remove_leftovers(const std::string& prefix) {
  std::istringstream list(run({"ip", "netns", "list"}).out);
  for (std::string line; std::getline(list, line);) {
    std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(prefix)) continue;
    auto dash = name.find('-', prefix.size());
    if (dash == std::string::npos) continue;
    // With prefix "lab-", "lab-412-web" has its dash at 7, so the owner is 412.
    pid_t owner = static_cast<pid_t>(std::atol(name.substr(prefix.size(), dash - prefix.size()).c_str()));
    // Signal 0 only probes; an error other than ESRCH, such as EPERM, still means the process
    // exists.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    run({"ip", "netns", "del", name});
  }
}

Namespaces::Namespaces(std::string prefix) : prefix_(std::move(prefix)) {
  remove_leftovers(prefix_);
  base_ = prefix_ + std::to_string(::getpid()) + "-";
}

Namespaces::~Namespaces() {
  for (const auto& n : created_) run({"ip", "netns", "del", n});
}

bool Namespaces::add(const std::string& role) {
  const std::string n = name(role);
  if (!ok({"ip", "netns", "add", n})) return false;
  // Recorded before the loopback step, so the destructor deletes the namespace even if that step
  // fails.
  created_.push_back(n);
  return ip(n, {"link", "set", "lo", "up"});
}

bool Namespaces::ip(const std::string& ns, std::vector<std::string> args) {
  args.insert(args.begin(), {"ip", "-n", ns});
  return ok(args);
}

}  // namespace netns_lab
