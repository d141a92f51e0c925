/*
 * Runs a real cupsd as a child process for as long as the object lives. The constructor writes the
 * configuration, forks the server, polls its socket until it connects and then sets CUPS_SERVER,
 * so that CUPS clients in the test process reach this server. Failures are not thrown but kept as
 * text in unavailable, which a test must look at before it adds queues or runs tools. The
 * destructor stops the child first and removes the folder after it.
 */
#pragma once
// A private CUPS server for tests: its own folder, configuration and socket (no network port),
// started as root (it runs its backends as lp), stopped and removed at the end.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tp_test {

class PrivateCups {
 public:
  // Empty when the server runs; otherwise why it could not start (tests skip with it).
  std::string unavailable;

  // The early returns before the fork leave pid_ at -1, so the destructor has no process to stop.
  PrivateCups() {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      unavailable = "a private cupsd needs root (it runs its backends as lp)";
      return;
    }
    if (::access(kCupsd, X_OK) != 0 || ::access(kLpadmin, X_OK) != 0) {
      unavailable = "cupsd or lpadmin is not installed (scripts/setup installs cups)";
      return;
    }
    // mkdtemp writes the final name into this array, so it cannot be a string literal. The short
    // path also helps the socket's name fit into sun_path.
    char tmpl[] = "/tmp/tcups-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      unavailable = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    // mkdtemp creates the folder for its owner alone; lp needs to pass through it to reach its own
    // folders below.
    fs::permissions(dir_, fs::perms(0755));
    for (const char* d : {"spool", "spool/tmp", "cache", "state", "log", "ppd"}) fs::create_directories(dir_ / d);
    for (const char* d : {"spool", "spool/tmp", "cache", "state", "log"}) chown_lp(dir_ / d);
    socket_ = (dir_ / "cups.sock").string();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the server is forked.
    std::ofstream(dir_ / "cupsd.conf") << "Listen " << socket_ << "\n"
                                        << "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\n"
                                           "WebInterface No\nLogLevel warn\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    // Spool, cache, state and logs all point into the folder, which keeps the jobs apart from
    // those of an installed CUPS.
    std::ofstream(dir_ / "cups-files.conf") << "ServerRoot " << dir_.string() << "\nRequestRoot " << (dir_ / "spool").string()
                                            << "\nTempDir " << (dir_ / "spool/tmp").string() << "\nCacheDir "
                                            << (dir_ / "cache").string() << "\nStateDir " << (dir_ / "state").string()
                                            << "\nErrorLog " << (dir_ / "log/error_log").string() << "\nAccessLog "
                                            << (dir_ / "log/access_log").string() << "\nPageLog "
                                            << (dir_ / "log/page_log").string() << "\nUser lp\nGroup lp\nSystemGroup root\n";
    pid_ = ::fork();
    // The child drops its output and becomes cupsd; -f keeps it in the foreground, so pid_ stays
    // the server's own process.
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      std::string conf = (dir_ / "cupsd.conf").string(), files = (dir_ / "cups-files.conf").string();
      ::execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once its socket takes connections.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answers()) {
      int status = 0;
      // A server that refused its configuration, or an exec that failed with 127, ends the wait at
      // once instead of after 30 s. The child is reaped here, so pid_ is cleared to keep the
      // destructor from signalling a number that may be in use again.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        unavailable = "cupsd exited at start; see " + (dir_ / "log/error_log").string();
        return;
      }
      // The process is still running in this case; pid_ stays set and the destructor stops it.
      if (std::chrono::steady_clock::now() > end) {
        unavailable = "cupsd did not open its socket within 30 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  }

  ~PrivateCups() {
    // Waiting for the exit comes before the removal, or the server could still write into the
    // folder being deleted.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  const std::string& socket() const { return socket_; }

  // An administration tool (lpadmin, cupsdisable, cupsreject, ...) against this server.
  bool admin(const char* tool, const std::vector<std::string>& args) const {
    pid_t p = ::fork();
    if (p == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1), ::dup2(null, 2);
      ::setenv("CUPS_SERVER", socket_.c_str(), 1);
      // The pointers lead into tool and args, which outlive the exec; execvp does not change the
      // strings, hence the const_cast.
      std::vector<char*> argv{const_cast<char*>(tool)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(tool, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(p, &status, 0);
    // True only for a normal exit with 0: a signal, or the 127 of a tool that was not found,
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A raw queue (no filters) whose device is uri.
  bool add_raw_queue(const std::string& name, const std::string& uri) const {
    // After -p, -E enables the queue and makes it accept jobs; before -p it would ask for
    // encryption.
    return admin(kLpadmin, {"-p", name, "-E", "-v", uri, "-m", "raw"});
  }

 private:
  static constexpr const char* kCupsd = "/usr/sbin/cupsd";
  static constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;

  static void chown_lp(const std::filesystem::path& p) {
    // Without an lp user the owner stays as it is. The odd (void)! marks the result of chown as
    // ignored on purpose.
    if (const passwd* lp = ::getpwnam("lp")) (void)!::chown(p.c_str(), lp->pw_uid, lp->pw_gid);
  }

  // Probes with a new socket each time and closes it at once; the file's mere existence would not
  // show that the server is listening.
  bool answers() const {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_.c_str());
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
};

}  // namespace tp_test
