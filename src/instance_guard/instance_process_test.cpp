// Real processes: the probe (a minimal till: guard + single-instance + process plugins) started
// in a fresh TILL_RUNTIME_DIR, as root and as uid 65534 (setpriv), with a raw client for the
// foreign-peer case. Every child is killed and reaped by its handle, also when a test fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance_guard/instance_guard.hpp"
#include "shell/json.hpp"

// The test's own environment, which each child inherits after the changes made in Child's
// constructor.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lock and socket names below are built from this, so it has to be the identifier the probe
// itself runs under.
constexpr const char* kId = "com.kavrel.instance-probe";
// Has to stay equal to the numbers written out in as_nobody, as the ownership check compares
// against it.
constexpr uid_t kNobody = 65534;
constexpr auto kWait = 60s;  // generous: these are about outcomes, never about speed

// The paths of the two helper programs are macros set at build time. They must be absolute:
// posix_spawn does not search PATH, and the children start in another folder.
const std::string kProbe = INSTANCE_PROBE;
const std::string kPeer = INSTANCE_PEER;

// Wraps a command so that it runs as uid and gid 65534 with no extra groups. setpriv replaces
// itself with the command, so the pid, the signals and the exit code seen by Child are those of
// the command. Changing the user this way needs the test to run as root.
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// A file that is missing or cannot be read gives an empty string, so wait_err can poll before the
// child has written anything.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One child process: stdin and stdout are pipes, stderr goes to a file.
class Child {
 public:
  // Starts the program at once. When the pipes or the spawn fail, pid_ stays or becomes -1 and
  // started() is false; nothing is thrown.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& cwd,
        const fs::path& stderr_file)
      : stderr_file_(stderr_file) {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of children started later. Otherwise another child could hold
    // a copy of the write end, and reading this one's stdout would never reach its end. The dup2
    // actions below give the child copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Opened before setpriv gets to change the user, so a child running as uid 65534 can log to a
    // file it could not have created in the root-owned folder.
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Removed after the inherited values went in and before the caller's are added. A desktop
    // session around the test cannot leak in, while a test can still hand over a DISPLAY of its
    // own.
    for (const char* name : {"XDG_RUNTIME_DIR", "PROBE_GEN", "DISPLAY", "WAYLAND_DISPLAY"}) merged.erase(name);
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // The pointers are taken only when env_strings is complete, because growing the vector may
    // move the strings and leave earlier pointers dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes pointers to non-const characters, which the caller's const strings cannot
    // give; the copy has to live until the call returns.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    // The child has its own copies by now, so the parent closes its child-side ends next. An
    // out[1] left open here would keep read_more from ever seeing the end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(in[1]);
      ::close(out[0]);
      return;
    }
    stdin_ = in[1];
    stdout_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    // A set status_ means the process was already reaped and its pid may belong to another one, so
    // no signal is sent then.
    if (pid_ > 0 && !status_) {
      // Politely first (Xvfb removes its lock and socket then), then for certain.
      ::kill(pid_, SIGTERM);
      // wait_exit also reaps, so the explicit waitpid is needed only on the SIGKILL path, where it
      // blocks until the process is gone.
      if (!wait_exit(10s)) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
      }
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next stdout line starting with prefix (earlier lines are kept in lines()).
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::seconds timeout = kWait) {
    // Reads on until a line matches, the time is up or the output ends. Lines passed over are not
    // looked at again, so calls must ask for lines in the order they are printed: after waiting
    // for "handover ", an earlier "ready " can no longer be found.
    auto deadline = Clock::now() + timeout;
    for (;;) {
      while (next_ < lines_.size()) {
        const std::string& l = lines_[next_++];
        if (l.rfind(prefix, 0) == 0) return l;
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

  // Exit code (or 128 + signal); nullopt when it did not end in time.
  std::optional<int> wait_exit(std::chrono::seconds timeout = kWait) {
    // Polls at least once before looking at the clock, so a timeout of 0s asks "has it ended?"
    // without a real wait. The status is kept because a process can be reaped just once; later
    // calls return the stored value.
    auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // As in a shell: "exit 3" gives 3, and death by SIGKILL (signal 9) gives 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

  // Everything it wrote to stdout until it closed it.
  std::vector<std::string> all_lines() {
    // The time limit starts anew after each successful read, so this ends when the output closes
    // or no complete line comes for kWait. The result also holds lines that wait_line has already
    // gone past, and next_ is left alone.
    while (read_more(Clock::now() + kWait)) {
    }
    return lines_;
  }

  void send(const std::string& line) {
    std::string s = line + "\n";
    (void)!::write(stdin_, s.data(), s.size());
  }
  void kill(int sig) { ::kill(pid_, sig); }
  std::string err() const { return read_file(stderr_file_); }

  // Waits until its standard error contains text.
  bool wait_err(const std::string& text, std::chrono::seconds timeout = kWait) {
    // Reads the whole file again on each round, so text written before the call is found as well.
    auto deadline = Clock::now() + timeout;
    while (err().find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  bool read_more(Clock::time_point deadline) {
    // Returns true once at least one complete line was added to lines_, and false when the time is
    // up, the output has ended or poll fails. After the end of output stdout_ is -1, so later
    // calls return here at once.
    if (stdout_ < 0) return false;
    for (;;) {
      // Worked out again on each round, so that interrupted polls and chunks without a newline use
      // up the same limit instead of extending it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char buf[4096];
      ssize_t got = ::read(stdout_, buf, sizeof buf);
      if (got <= 0) {
        ::close(stdout_);
        // Keeps later reads and the destructor from using a number that is already closed.
        stdout_ = -1;
        // A last line without a newline is kept too, although the call reports no more input.
        if (!partial_.empty()) lines_.push_back(partial_), partial_.clear();
        return false;
      }
      // A read can stop in the middle of a line. "rea" followed by "dy gen=0\n" becomes one line
      // because the rest waits in partial_ for its newline.
      partial_.append(buf, static_cast<std::size_t>(got));
      bool added = false;
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
        added = true;
      }
      if (added) return true;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  fs::path stderr_file_;
  // Empty until the process has been reaped; the destructor relies on that to decide whether to
  // signal it.
  std::optional<int> status_;
  std::vector<std::string> lines_;
  // Index of the first line wait_line has not looked at yet.
  std::size_t next_ = 0;
  std::string partial_;
};

class InstanceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // uid 65534 must reach the runtime folder, its cwd and the probe.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    run_ = root_ / "run";
    fs::create_directory(run_);
    // World-writable and sticky like /tmp, so that both users can create their files in it. It is
    // also the kind of folder fs.protected_regular applies to. The mode is set apart from the
    // creation because the umask would cut it.
    ASSERT_EQ(::chmod(run_.c_str(), 01777), 0);
    ASSERT_EQ(::access(kProbe.c_str(), X_OK), 0) << kProbe;
  }
  void TearDown() override {
    children_.clear();  // kill and reap before the folder goes
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the probe; extra args follow the probe's own path.
  Child& start(std::vector<std::string> extra = {}, bool nobody = false, std::map<std::string, std::string> env = {},
               fs::path cwd = {}) {
    std::vector<std::string> argv = {kProbe};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (nobody) argv = as_nobody(argv);
    return spawn(argv, env, cwd);
  }
  Child& spawn(const std::vector<std::string>& argv, std::map<std::string, std::string> env = {}, fs::path cwd = {}) {
    // Set last, so that all children share this test's runtime folder whatever the caller passed.
    // This is what makes them compete for one lock.
    env["TILL_RUNTIME_DIR"] = run_.string();
    if (cwd.empty()) cwd = root_;
    // Numbered by the children so far: the first gets stderr-0.log, the next stderr-1.log, and no
    // two mix their output.
    fs::path err = root_ / ("stderr-" + std::to_string(children_.size()) + ".log");
    // Held through a pointer so that the references handed out stay valid when the vector grows;
    // tests keep `first` while they start more children.
    children_.push_back(std::make_unique<Child>(argv, env, cwd, err));
    EXPECT_TRUE(children_.back()->started()) << argv[0];
    return *children_.back();
  }

  // This and the next two spell out the names the running copy uses on disk, so a change to those
  // names has to be made here as well.
  fs::path lock_file() const { return run_ / (std::string(kId) + "-till.lock"); }
  fs::path socket_dir(uid_t uid) const { return run_ / ("user-" + std::to_string(uid)); }
  fs::path socket_file(uid_t uid) const { return socket_dir(uid) / (std::string(kId) + "-sic.sock"); }

  // A second copy by the same user hands over to the running one and exits 0.
  void expect_hand_over_to(Child& first, const std::string& tag) {
    // Started as the test's own user, so `first` must run as that user too.
    Child& second = start({"--tag", tag});
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
    // Uses up the line, so a later hand-over in the same test is matched against its own line and
    // not this one.
    auto line = first.wait_line("handover ");
    ASSERT_TRUE(line) << first.err();
    EXPECT_NE(line->find(tag), std::string::npos) << *line;
    for (const auto& l : second.all_lines()) EXPECT_NE(l.rfind("ready", 0), 0u) << "the second copy started: " << l;
  }

  fs::path root_, run_;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(InstanceProcess, SecondCopyHandsOverItsArgumentsAndFolderThenExitsZero) {
  Child& first = start();
  auto ready = first.wait_line("ready ");
  ASSERT_TRUE(ready) << first.err();
  EXPECT_NE(ready->find("lock=held"), std::string::npos) << *ready;

  fs::path cwd = root_ / "some folder";
  fs::create_directory(cwd);
  Child& second = start({"--table", "7", "two words", "ünï"}, false, {}, cwd);
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  // It got no further than the hand-over: all it says is what the running copy answered (in
  // browser mode, with no address yet: the probe serves none).
  EXPECT_EQ(second.all_lines(),
            std::vector<std::string>{"The till is already running and still starting; it prints its address when it serves."})
      << "the second copy must not get past the hand-over";

  auto line = first.wait_line("handover ");
  ASSERT_TRUE(line) << first.err();
  // The program's own path comes first, as in argv. The dump settles quoting and the non-ASCII
  // word, so the comparison covers where one argument ends and the next begins, not just their
  // text.
  shell::Json args = {kProbe, "--table", "7", "two words", "ünï"};
  EXPECT_EQ(*line, "handover " + args.dump() + " " + cwd.string());

  // The process plugin's exit: code passed through, socket removed, lock free.
  first.send("exit 3");
  EXPECT_EQ(first.wait_exit(), 3);
  // symlink_status does not follow links, so a dangling link left at this path would also count as
  // still there. The 0 is root's uid: the first copy runs as the test does.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_file(0))));
  // No O_CREAT: the lock file itself is expected to outlive the copy, and only the lock on it to
  // be gone.
  int fd = ::open(lock_file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(InstanceProcess, TwoCopiesStartedTogetherEndAsOne) {
  Child& a = start({"--tag", "a"});
  Child& b = start({"--tag", "b"});
  // Exactly one exits (0, having handed over); the other runs and receives the hand-over.
  Child* exited = nullptr;
  Child* running = nullptr;
  auto deadline = Clock::now() + kWait;
  // Which of the two wins is left open. The loser waits in the guard until the winner's socket
  // answers, so it may take several rounds before one has ended.
  while (!exited && Clock::now() < deadline) {
    if (a.wait_exit(0s))
      exited = &a, running = &b;
    else if (b.wait_exit(0s))
      exited = &b, running = &a;
    else
      std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(exited) << a.err() << b.err();
  EXPECT_EQ(exited->wait_exit(), 0) << exited->err();
  EXPECT_TRUE(running->wait_line("ready "));
  auto line = running->wait_line("handover ");
  ASSERT_TRUE(line) << running->err();
  // The quotes are part of the search: a bare a would also match letters in the probe's path or in
  // "handover".
  EXPECT_NE(line->find(exited == &a ? "\"a\"" : "\"b\""), std::string::npos) << *line;
  EXPECT_FALSE(running->wait_exit(0s)) << "the receiving copy keeps running";
}

TEST_F(InstanceProcess, StaleLockAndSocketFilesDoNotBlockAStart) {
  struct Case {
    const char* what;
    bool lock, socket;
  };
  // The cases share one runtime folder, so each starts from what the previous copy left behind
  // after its clean exit.
  for (auto c : {Case{"stale lock", true, false}, Case{"stale socket", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.what);
    // The file exists but nobody holds a lock on it. The guard goes by the lock and not by the
    // file, so it gets it on the first try.
    if (c.lock) {
      int fd = ::open(lock_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    // With the lock free the guard never tries the socket, so the dead file is met only later,
    // when the copy sets up its own.
    if (c.socket) {
      // A socket file nobody listens on: what a crashed copy leaves.
      fs::create_directory(socket_dir(0));
      ASSERT_EQ(::chmod(socket_dir(0).c_str(), 0700), 0);
      int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_file(0).c_str());
      // bind fails when the path already exists. The third case therefore also depends on the
      // second copy having removed its socket on exit.
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(s);
      ASSERT_TRUE(fs::is_socket(socket_file(0)));
    }
    Child& first = start();
    auto ready = first.wait_line("ready ");
    ASSERT_TRUE(ready) << first.err();
    EXPECT_NE(ready->find("lock=held"), std::string::npos) << *ready;
    expect_hand_over_to(first, std::string("after-") + (c.lock ? "lock" : "") + (c.socket ? "socket" : ""));
    first.send("exit 0");
    EXPECT_EQ(first.wait_exit(), 0);
  }
}

// Debian turns fs.protected_regular on: O_CREAT on another user's file in a sticky folder fails,
// even for root. The one test that needs it turns it on when it is off, and puts back what it
// found (only that test touches it, so parallel tests do not race on it).
class ProtectedRegular {
 public:
  ProtectedRegular() {
    std::ifstream in("/proc/sys/fs/protected_regular");
    in >> old_;
    // Only "0" is changed. A system already at another value keeps it, and the destructor tests
    // the same stored value, so it writes only after this did.
    if (old_ == "0") write("1");
  }
  ~ProtectedRegular() {
    if (old_ == "0") write("0");
  }
  // Reads the setting back, because a write that was refused reports nothing by itself.
  bool on() const {
    std::ifstream in("/proc/sys/fs/protected_regular");
    std::string v;
    in >> v;
    return !v.empty() && v != "0";
  }

 private:
  static void write(const std::string& v) {
    std::ofstream out("/proc/sys/fs/protected_regular");
    out << v;
  }
  std::string old_;
};

TEST_F(InstanceProcess, LockFileMadeByAnotherUserDoesNotLockAnyoneOut) {
  ProtectedRegular pr;
  ASSERT_TRUE(pr.on()) << "fs.protected_regular cannot be turned on here";
  int fd = ::open(lock_file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The owner must be neither the user who opens the file nor the owner of the folder, since the
  // kernel exempts both. Root owns this folder, so the file is given to uid 65534.
  ASSERT_EQ(::fchown(fd, kNobody, kNobody), 0);
  ASSERT_EQ(::fchmod(fd, 0644), 0);
  ::close(fd);
  // The trap this guards against: opening it with O_CREAT is refused, even to root.
  int trap = ::open(lock_file().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_LT(trap, 0);
  EXPECT_EQ(errno, EACCES);
  if (trap >= 0) ::close(trap);

  Child& first = start();
  auto ready = first.wait_line("ready ");
  ASSERT_TRUE(ready) << first.err();
  EXPECT_NE(ready->find("lock=held"), std::string::npos) << *ready;
  struct stat st {};
  ASSERT_EQ(::stat(lock_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody) << "the other user's file is used as it is";
  expect_hand_over_to(first, "after-foreign-lock-file");
}

struct Users {
  const char* what;
  bool first_nobody, second_nobody;
};

void PrintTo(const Users& u, std::ostream* os) { *os << u.what; }

// Runs the test in both directions, since root may get past file permissions that stop uid 65534.
class InstanceOtherUser : public InstanceProcess, public ::testing::WithParamInterface<Users> {};

TEST_P(InstanceOtherUser, IsToldAndExitsZeroWhileTheFirstCopyRunsOn) {
  const auto u = GetParam();
  Child& first = start({}, u.first_nobody);
  auto ready = first.wait_line("ready ");
  ASSERT_TRUE(ready) << first.err();
  EXPECT_NE(ready->find("lock=held"), std::string::npos) << *ready;

  // A short deadline, as this copy can only run into it: it finds no socket of its own user that
  // answers, and the lock stays taken.
  Child& second = start({"--tag", "other-user"}, u.second_nobody, {{"TILL_GUARD_DEADLINE_MS", "1500"}});
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  // Nothing on stdout shows that it ended inside the guard, without the answer a hand-over would
  // have printed.
  EXPECT_TRUE(second.all_lines().empty());
  std::string err = second.err();
  // The exact form notify_stderr writes: caption, empty line, text, newline. The search allows log
  // lines around it.
  EXPECT_NE(err.find(std::string(instance_guard::kCaption) + "\n\n" + instance_guard::kText + "\n"), std::string::npos)
      << err;

  // The first copy is untouched: still running, no hand-over, and its own user still reaches it.
  EXPECT_FALSE(first.wait_exit(0s));
  // The third copy has to run as the same user as the first. expect_hand_over_to starts its copy
  // as root, so it fits only the other case.
  if (u.first_nobody) {
    Child& third = start({"--tag", "same-user"}, true);
    EXPECT_EQ(third.wait_exit(), 0) << third.err();
    auto line = first.wait_line("handover ");
    ASSERT_TRUE(line) << first.err();
    EXPECT_NE(line->find("same-user"), std::string::npos) << *line;
  } else {
    expect_hand_over_to(first, "same-user");
  }
}

// The third argument builds the test names. They may not contain spaces or commas, so the text in
// `what` cannot serve for that.
INSTANTIATE_TEST_SUITE_P(Users, InstanceOtherUser,
                         ::testing::Values(Users{"root runs, nobody starts", false, true},
                                           Users{"nobody runs, root starts", true, false}),
                         [](const auto& info) { return info.param.first_nobody ? "NobodyFirst" : "RootFirst"; });

// The parameter says how the first copy ends: 0 asks it to exit through its stdin, another value
// is the signal to send.
class InstanceFirstEnds : public InstanceProcess, public ::testing::WithParamInterface<int> {};

TEST_P(InstanceFirstEnds, TheWaitingCopyStartsNormally) {
  Child& first = start();
  ASSERT_TRUE(first.wait_line("ready ")) << first.err();
  // Five minutes, far beyond kWait, so the deadline cannot end the wait before the first copy
  // does. It is still below the guard's upper limit of 3,600,000, above which the default of 8 s
  // would apply.
  Child& second = start({"--tag", "waiting"}, true, {{"TILL_GUARD_DEADLINE_MS", "300000"}});
  // Makes sure the second copy is really in the retry loop. If the first ended sooner, the second
  // would find a free lock and the test would show nothing about waiting.
  ASSERT_TRUE(second.wait_err("waiting for it")) << second.err();
  if (GetParam() == 0)
    first.send("exit 0");
  else
    first.kill(GetParam());
  EXPECT_TRUE(first.wait_exit());
  auto ready = second.wait_line("ready ");
  ASSERT_TRUE(ready) << second.err();
  // The kernel drops the lock when the last descriptor to it closes, also after SIGKILL, so no
  // cleanup by the first copy is needed.
  EXPECT_NE(ready->find("lock=held"), std::string::npos) << *ready;
  EXPECT_EQ(second.err().find(instance_guard::kCaption), std::string::npos) << "nobody was told anything";
}

INSTANTIATE_TEST_SUITE_P(Ends, InstanceFirstEnds, ::testing::Values(0, SIGKILL), [](const auto& info) {
  return info.param == 0 ? std::string("Exits") : std::string("IsKilled");
});

TEST_F(InstanceProcess, ForeignPeerOnTheSocketIsRefused) {
  Child& first = start();
  ASSERT_TRUE(first.wait_line("ready ")) << first.err();
  // Loosen the folder and socket so another user can reach it at all: the peer check must hold.
  ASSERT_EQ(::chmod(socket_dir(0).c_str(), 0711), 0);
  // Two separate permissions are needed: search on the folder to reach the path, and write on the
  // socket to connect to it.
  ASSERT_EQ(::chmod(socket_file(0).c_str(), 0666), 0);

  Child& peer = spawn(as_nobody({kPeer, socket_file(0).string()}));
  EXPECT_EQ(peer.wait_exit(), 0) << peer.err();
  EXPECT_EQ(peer.all_lines(), std::vector<std::string>{"refused"});
  // Polled, because the running copy may write its log line after the peer has already ended.
  EXPECT_TRUE(first.wait_err("refused a hand-over from uid 65534")) << first.err();

  // Still serving its own user (once the folder is private again, or a new copy refuses to use
  // it); the intruder's hand-over never arrived.
  ASSERT_EQ(::chmod(socket_dir(0).c_str(), 0700), 0);
  expect_hand_over_to(first, "legit");
  first.send("exit 0");
  EXPECT_EQ(first.wait_exit(), 0);
  // Checked after the exit, when the output is complete, and over all lines, including those
  // wait_line went past.
  for (const auto& l : first.all_lines()) EXPECT_EQ(l.find("intruder"), std::string::npos) << l;
}

TEST_F(InstanceProcess, WindowModeWithoutADisplayTellsOnStandardError) {
  Child& first = start();
  ASSERT_TRUE(first.wait_line("ready ")) << first.err();
  // Child removed DISPLAY and WAYLAND_DISPLAY from the environment, so gtk_init_check fails and
  // notify_dialog falls back to standard error.
  Child& second = start({"--window"}, true, {{"TILL_GUARD_DEADLINE_MS", "500"}});
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_NE(second.err().find(std::string(instance_guard::kCaption) + "\n\n" + instance_guard::kText),
            std::string::npos)
      << second.err();
}

TEST_F(InstanceProcess, WindowModeShowsADialogAndExitsZeroOnOk) {
  // A display of our own: Xvfb picks a free number and prints it.
  Child& x = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
  // An empty prefix matches the first line whatever it holds. A printed 5 becomes the display name
  // ":5".
  auto number = x.wait_line("");
  ASSERT_TRUE(number) << x.err();
  const std::string display = ":" + *number;

  Child& first = start();
  ASSERT_TRUE(first.wait_line("ready ")) << first.err();
  Child& second = start({"--window"}, true, {{"TILL_GUARD_DEADLINE_MS", "500"}, {"DISPLAY", display}});
  Child& search =
      spawn({"/usr/bin/xdotool", "search", "--sync", "--name", "^Kavrel Services$"}, {{"DISPLAY", display}});
  // With --sync the search waits until a window with that title exists and then prints its id, so
  // no sleep is needed here.
  auto window = search.wait_line("");
  ASSERT_TRUE(window) << search.err() << second.err();
  // gtk_dialog_run does not return before the dialog is answered, so the guard has not reached its
  // exit yet.
  EXPECT_FALSE(second.wait_exit(0s)) << "it waits for the user";

  Child& press = spawn({"/usr/bin/xdotool", "windowfocus", "--sync", *window, "key", "Return"}, {{"DISPLAY", display}});
  EXPECT_EQ(press.wait_exit(), 0) << press.err();
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.err().find(instance_guard::kText), std::string::npos) << "told in the dialog, not on standard error";
  EXPECT_FALSE(first.wait_exit(0s));
}

struct RestartCase {
  const char* name;
  std::string how;  // the probe's --restart= value
  bool copy_exe;    // relaunch a copy of the probe (a switched version), not itself
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

// The test keeps using one Child across the restart: the new generation prints to the same pipe,
// takes its command from the same stdin, and its exit code is read from the same pid.
class InstanceRestart : public InstanceProcess, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(InstanceRestart, NewProcessTakesTheLockAndSocketTheOldOneReleased) {
  const auto c = GetParam();
  std::string how = c.how;
  std::string expected_exe = kProbe;
  if (c.copy_exe) {
    fs::path copy = root_ / "switched" / "instance_probe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(kProbe, copy);
    // Gives a value such as "relaunch:" followed by the path of the copy.
    how += ":" + copy.string();
    expected_exe = copy.string();
  }
  Child& first = start({"--restart=" + how});
  auto gen0 = first.wait_line("ready gen=0");
  ASSERT_TRUE(gen0) << first.err();
  // The lines are used up in order, so this also shows that the release came after the first start
  // and before the new generation was ready.
  auto released = first.wait_line("released ");
  ASSERT_TRUE(released) << first.err();
  EXPECT_EQ(*released, "released lock=free socket=gone");
  auto gen1 = first.wait_line("ready gen=1");
  ASSERT_TRUE(gen1) << first.err();
  // The whole line is compared: it shows which executable now runs and that it took the lock
  // again.
  EXPECT_EQ(*gen1, "ready gen=1 exe=" + expected_exe + " lock=held");
  expect_hand_over_to(first, "after-restart");
  first.send("exit 0");
  EXPECT_EQ(first.wait_exit(), 0);
  for (const auto& l : first.all_lines()) EXPECT_EQ(l.find("restart failed"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Ways, InstanceRestart,
                         ::testing::Values(RestartCase{"Command", "command", false},
                                           RestartCase{"RelaunchSelf", "relaunch", false},
                                           RestartCase{"RelaunchOther", "relaunch", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
