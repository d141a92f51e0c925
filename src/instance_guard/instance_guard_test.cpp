// The guard's waiting loop with an injected clock, sleep, notify and exit; the lock itself is
// real (a lock file in a fresh TILL_RUNTIME_DIR, held from this test through its own open).
#include "instance_guard/instance_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/instance_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr const char* kId = "com.kavrel.guard-test";

// Sets or unsets one environment variable for the length of a scope. The destructor puts back the
// earlier value, or unsets the name if it had none, so a variable that was unset does not come
// back as an empty one.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before setenv runs, because the pointer getenv returned may no longer
    // hold the old value afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fake clock that only moves when the guard sleeps.
struct Fake {
  // Both times begin at the clock's epoch and only t moves, so t - start is the sum of the sleeps
  // so far.
  std::chrono::steady_clock::time_point t{};
  std::chrono::steady_clock::time_point start{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<int> exits;
  std::chrono::milliseconds notified_at{-1};
  std::function<void(std::size_t)> on_sleep;  // called with the number of sleeps so far

  instance_guard::Options options(std::chrono::milliseconds deadline = 8000ms,
                                  std::chrono::milliseconds pause = 200ms) {
    instance_guard::Options o;
    o.deadline = deadline;
    o.pause = pause;
    o.now = [this] { return t; };
    o.sleep = [this](std::chrono::milliseconds d) {
      // The order matters: the sleep is recorded and the clock moved before on_sleep runs. A
      // change made there on sleep n is thus seen by the guard's very next round of socket, lock
      // and deadline checks.
      sleeps.push_back(d);
      t += d;
      if (on_sleep) on_sleep(sleeps.size());
    };
    o.notify = [this](const std::string& c, const std::string& x) {
      notes.emplace_back(c, x);
      notified_at = std::chrono::duration_cast<std::chrono::milliseconds>(t - start);
    };
    // Unlike std::exit this returns, so the guard has to return by itself after calling it, or its
    // loop would go on and record further notes and exits.
    o.exit = [this](int code) { exits.push_back(code); };
    return o;
  }
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/guard-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    env_.emplace("TILL_RUNTIME_DIR", dir_.string());
  }
  // The guard keeps its lock descriptor in a process-wide variable, so it is released here or the
  // next test would start with holds_lock() already true. The folder is removed last, once the
  // descriptors are closed and the variable is restored.
  void TearDown() override {
    instance_guard::release();
    if (holder_ >= 0) ::close(holder_);
    if (listener_ >= 0) ::close(listener_);
    env_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path lock_file() const { return shell::instance_lock_file(kId); }

  // Holds the lock as "another copy" would: a separate open file description.
  void hold_lock() {
    // flock locks belong to the open file description, not to the process. That is why this
    // descriptor blocks the guard although both live in the same test process.
    holder_ = ::open(lock_file().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
  }
  void drop_holder() {
    ::close(holder_);
    // Marks it closed, so that TearDown does not close a number which may since have been given to
    // another file.
    holder_ = -1;
  }
  // This user's hand-over socket, listening (a running copy of ours).
  void listen_on_socket() {
    auto path = shell::instance_socket_path(kId, true);
    ASSERT_TRUE(path) << path.error();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here ever accepts. A connect to a listening Unix socket succeeds as soon as it fits
    // in the backlog, and that is all the guard looks for.
    ASSERT_EQ(::listen(listener_, 8), 0);
  }
  // Tries the lock through a descriptor of its own, and closing that gives up a lock the try
  // obtained. A file that cannot be opened counts as free.
  bool lock_free_for_others() const {
    int fd = ::open(lock_file().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  fs::path dir_;
  std::optional<ScopedEnv> env_;
  int holder_ = -1;
  int listener_ = -1;
};

TEST(GuardText, IsTwoParagraphsSeparatedByOneEmptyLine) {
  EXPECT_STREQ(instance_guard::kCaption, "Kavrel Services");
  EXPECT_EQ(std::string(instance_guard::kText),
            "Kavrel Services is already running on this computer (it may be open under another Windows user).\n"
            "\n"
            "Only one copy can run at a time, otherwise tickets print twice. Close the other copy first.");
}

TEST_F(GuardTest, FreeLockIsTakenAtOnceAndKeptUntilRelease) {
  Fake f;
  ::mode_t old = ::umask(077);
  // Under umask 077 a file created with mode 0644 comes out as 0600. The mode checked below is
  // therefore reached only through the guard's fchmod.
  instance_guard::ensure_single_instance(kId, f.options());
  ::umask(old);
  EXPECT_TRUE(instance_guard::holds_lock());
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.exits.empty());
  EXPECT_FALSE(lock_free_for_others());
  struct stat st {};
  ASSERT_EQ(::stat(lock_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "others must be able to open the lock file whatever our umask";
  instance_guard::release();
  EXPECT_FALSE(instance_guard::holds_lock());
  EXPECT_TRUE(lock_free_for_others());
  instance_guard::release();  // again: harmless
}

// One row of the deadline table. told_at is sleeps times pause: the first multiple of the pause
// that is not below the deadline, since the guard looks at the clock between sleeps and does not
// shorten the last one.
struct DeadlineCase {
  std::chrono::milliseconds deadline, pause;
  std::size_t sleeps;
  std::chrono::milliseconds told_at;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.deadline.count() << "ms/" << c.pause.count() << "ms"; }

class GuardDeadline : public GuardTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(GuardDeadline, RetriesEveryPauseThenTellsTheUserAndExitsZero) {
  const auto c = GetParam();
  hold_lock();
  Fake f;
  instance_guard::ensure_single_instance(kId, f.options(c.deadline, c.pause));
  EXPECT_EQ(f.sleeps.size(), c.sleeps);
  for (auto s : f.sleeps) EXPECT_EQ(s, c.pause);
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].first, instance_guard::kCaption);
  EXPECT_EQ(f.notes[0].second, instance_guard::kText);
  EXPECT_EQ(f.notified_at, c.told_at);
  // Exactly one exit, although the fake one returned to the guard.
  EXPECT_EQ(f.exits, std::vector<int>{0});
  EXPECT_FALSE(instance_guard::holds_lock());
}

// With 1000 ms and 300 ms the guard checks at 0, 300, 600, 900 and 1200: four sleeps, told at
// 1200. With 1000 and 200 the check at exactly 1000 already counts, as the comparison is >=. A 1
// ms deadline still gets one full pause, because at time 0 it has not passed.
INSTANTIATE_TEST_SUITE_P(Cases, GuardDeadline,
                         ::testing::Values(DeadlineCase{8000ms, 200ms, 40, 8000ms},  // the till's own
                                           DeadlineCase{1000ms, 200ms, 5, 1000ms},
                                           DeadlineCase{1000ms, 300ms, 4, 1200ms}, DeadlineCase{1ms, 200ms, 1, 200ms}));

TEST_F(GuardTest, OwnRunningCopyAnsweringAtOnceMeansNoPause) {
  hold_lock();
  listen_on_socket();
  Fake f;
  instance_guard::ensure_single_instance(kId, f.options());
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.exits.empty());
  EXPECT_FALSE(instance_guard::holds_lock()) << "the lock stays with the running copy";
}

TEST_F(GuardTest, WaitsUntilOwnCopysSocketAppears) {
  hold_lock();
  Fake f;
  // The socket appears during the third sleep, so the fourth try to connect is the first to
  // succeed, and no fourth sleep follows.
  f.on_sleep = [this](std::size_t n) {
    if (n == 3) listen_on_socket();
  };
  instance_guard::ensure_single_instance(kId, f.options());
  EXPECT_EQ(f.sleeps.size(), 3u);
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.exits.empty());
  EXPECT_FALSE(instance_guard::holds_lock());
}

TEST_F(GuardTest, TakesTheLockWhenTheOtherCopyEndsWhileWaiting) {
  hold_lock();
  Fake f;
  // Closing the holder's descriptor drops its lock, as the end of a process would. The guard's try
  // right after the fifth sleep then gets it.
  f.on_sleep = [this](std::size_t n) {
    if (n == 5) drop_holder();
  };
  instance_guard::ensure_single_instance(kId, f.options());
  EXPECT_EQ(f.sleeps.size(), 5u);
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.exits.empty());
  EXPECT_TRUE(instance_guard::holds_lock());
  EXPECT_FALSE(lock_free_for_others());
}

// Anything but "held by another process" lets the copy start unguarded, without waiting.
TEST_F(GuardTest, UnusableLockFilesAreIgnored) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // The cases fail at different points. The folder and the FIFO open but are not regular files,
  // the symlink is refused by O_NOFOLLOW, and in the missing folder both the plain open and the
  // exclusive create fail with ENOENT.
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a symlink", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); }},
      {"a missing folder", [this](const fs::path&) { ::setenv("TILL_RUNTIME_DIR", (dir_ / "none").c_str(), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("TILL_RUNTIME_DIR", dir_.c_str(), 1);
    std::error_code ec;
    // Clears what the previous case left at the path. For the first case there is nothing to
    // remove, hence the ignored error code.
    fs::remove_all(lock_file(), ec);
    // The path is worked out before make runs, while the variable still names dir_. The last case
    // changes the variable afterwards, so the guard itself looks in the missing folder.
    c.make(lock_file());
    Fake f;
    instance_guard::ensure_single_instance(kId, f.options());
    EXPECT_FALSE(instance_guard::holds_lock());
    EXPECT_TRUE(f.sleeps.empty());
    EXPECT_TRUE(f.notes.empty());
    EXPECT_TRUE(f.exits.empty());
    ::setenv("TILL_RUNTIME_DIR", dir_.c_str(), 1);
  }
}

TEST(GuardOptions, DeadlineComesFromTheEnvironmentWhenValid) {
  // Each fallback has its own reason: "" counts as unset, "abc" and "12x" leave characters after
  // the number, and "0" and "-5" are not positive.
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {std::nullopt, 8000}, {"1500", 1500}, {"", 8000}, {"abc", 8000}, {"0", 8000}, {"-5", 8000}, {"12x", 8000},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedEnv env("TILL_GUARD_DEADLINE_MS", value);
    for (bool browser : {true, false}) {
      auto o = instance_guard::default_options(browser);
      EXPECT_EQ(o.deadline.count(), expected);
      EXPECT_EQ(o.pause, 200ms);
      EXPECT_TRUE(o.sleep && o.notify && o.exit && o.now);
    }
  }
}

TEST(GuardPaths, FollowTheSharedHelper) {
  ScopedEnv env("TILL_RUNTIME_DIR", "/nonexistent-guard-dir");
  auto p = instance_guard::paths_for(kId);
  // The lock path is put together even when its folder does not exist; it is opening the file that
  // fails later. The socket path, in contrast, comes back empty.
  EXPECT_EQ(p.lock_file, fs::path("/nonexistent-guard-dir") / "com.kavrel.guard-test-till.lock");
  EXPECT_TRUE(p.socket.empty()) << "the socket folder does not exist, so there is no socket to use";
}

}  // namespace
