// The hand-over socket's folder rules, and the listening side of the plugin in this process:
// real Unix sockets in a fresh TILL_RUNTIME_DIR. (Handing over and exiting is a process-level
// behaviour: src/instance_guard's process tests cover it.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/instance_paths.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr const char* kId = "com.kavrel.si-test";

// Sets a variable, or unsets it for nullopt, and puts the old state back at the end of the scope.
// A variable that was unset before is unset again, not left empty.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_.c_str(), v->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/si-test-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Permission bits with setuid, setgid and sticky, of the entry itself and not of a symlink's
// target; 0 when it is missing.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(InstancePaths, SharedLockDirNeedsEveryBitOf1777) {
  TempDir t;
  struct Case {
    const char* what;
    int mode;  // -1: missing
    bool chosen;
  };
  // Each refused mode lacks something of 1777: 0777 the sticky bit, 1755 write access for group
  // and others, 0755 both.
  for (auto c : {Case{"1777", 01777, true}, Case{"0777, not sticky", 0777, false}, Case{"1755", 01755, false},
                 Case{"0755", 0755, false}, Case{"missing", -1, false}}) {
    SCOPED_TRACE(c.what);
    fs::path dir = t.path() / "lock";
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (c.mode >= 0) {
      fs::create_directory(dir);
      // Set with chmod because create_directory's mode is subject to the umask.
      ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    EXPECT_EQ(shell::shared_lock_dir(dir, "/fallback"), c.chosen ? dir : fs::path("/fallback"));
  }
}

TEST(InstancePaths, LockFileLivesInTheRuntimeDirOrASharedFolder) {
  {
    ScopedEnv e("TILL_RUNTIME_DIR", "/x/run");
    EXPECT_EQ(shell::instance_lock_file(kId), fs::path("/x/run/com.kavrel.si-test-till.lock"));
  }
  // The block above has ended, so its variable is restored before this one is unset.
  ScopedEnv e("TILL_RUNTIME_DIR", std::nullopt);
  // Which folder is right depends on the machine's /run/lock, so the expected value asks
  // shared_lock_dir too.
  EXPECT_EQ(shell::instance_lock_file(kId),
            shell::shared_lock_dir("/run/lock", "/tmp") / "com.kavrel.si-test-till.lock");
}

TEST(InstancePaths, SocketFolderIsPrivateOrRefused) {
  TempDir t;
  const std::string uid = std::to_string(::geteuid());
  const fs::path mine = t.path() / ("user-" + uid);
  ScopedEnv run("TILL_RUNTIME_DIR", t.path().string());
  // Would show up in the path if TILL_RUNTIME_DIR did not take precedence.
  ScopedEnv xdg("XDG_RUNTIME_DIR", "/should/not/be/used");

  // Missing: refused without create, made 0700 with it.
  EXPECT_FALSE(shell::instance_socket_path(kId, false));
  auto p = shell::instance_socket_path(kId, true);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, mine / "com.kavrel.si-test-sic.sock");
  EXPECT_EQ(mode_of(mine), 0700u);
  // The folder exists by now, so the same path is granted without create.
  EXPECT_TRUE(shell::instance_socket_path(kId, false));

  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each entry puts something unsuitable where the private folder belongs and expects that place
  // to be empty beforehand.
  const std::vector<Case> bad = {
      {"group bits", [&] { fs::create_directory(mine), ::chmod(mine.c_str(), 0750); }},
      {"other bits", [&] { fs::create_directory(mine), ::chmod(mine.c_str(), 0701); }},
      {"another owner",
       [&] { fs::create_directory(mine), ::chmod(mine.c_str(), 0700), (void)!::chown(mine.c_str(), 65534, 65534); }},
      {"a symlink to a private folder",
       [&] {
         fs::create_directory(t.path() / "real");
         ::chmod((t.path() / "real").c_str(), 0700);
         fs::create_directory_symlink(t.path() / "real", mine);
       }},
      {"a file", [&] { std::fclose(std::fopen(mine.c_str(), "w")); }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // On a symlink remove_all takes away the link only, so its target is removed separately below.
    fs::remove_all(mine, ec);
    fs::remove_all(t.path() / "real", ec);
    c.make();
    // With create set the answer is the same: an unsuitable folder is refused, not repaired.
    for (bool create : {false, true}) {
      auto r = shell::instance_socket_path(kId, create);
      EXPECT_FALSE(r);
    }
  }
}

TEST(InstancePaths, XdgRuntimeDirThenPrivateTmpFolder) {
  ScopedEnv run("TILL_RUNTIME_DIR", std::nullopt);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/4242");
    auto p = shell::instance_socket_path(kId, false);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, fs::path("/run/user/4242/com.kavrel.si-test-sic.sock"));
  }
  // A relative path does not count, so the folder falls back to one under /tmp.
  ScopedEnv xdg("XDG_RUNTIME_DIR", "relative/is/ignored");
  // The pid keeps parallel runs apart, since this folder lies directly in /tmp and not in a
  // TempDir.
  const std::string id = "com.kavrel.si-test-" + std::to_string(::getpid());
  const fs::path dir = fs::path("/tmp") / (id + "-" + std::to_string(::geteuid()));
  auto p = shell::instance_socket_path(id, true);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, dir / (id + "-sic.sock"));
  EXPECT_EQ(mode_of(dir), 0700u);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Records the hand-overs the plugin posts to the "main thread" (run inline here).
struct Received {
  // Guards got: the handler runs on the listener's thread here, the checks on the test's.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  // Returns at once if n hand-overs are already in; the 30 seconds only run out when one is
  // missing.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, [&] { return got.size() >= n; });
  }
};

// A fresh runtime folder and App for each test. The plugin is not started by SetUp, so that a test
// can first put a stale socket or a bad folder in place.
class Listening : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace("TILL_RUNTIME_DIR", dir_.path().string());
    shell::Context ctx;
    ctx.identifier = kId;
    app_ = std::make_unique<shell::App>(ctx);
    // Runs posted calls directly on the thread that posts them, which for a hand-over is the
    // listener's.
    app_->set_main_poster([](std::function<void()> fn) { fn(); });
  }
  void TearDown() override {
    // First, because it joins the listener's thread, which uses the App and calls a handler that
    // writes to rx_. The environment is put back last, when that thread is gone.
    plugin_.reset();
    app_.reset();
    env_.reset();
  }
  void start() {
    plugin_ = shell::single_instance_plugin([this](shell::App&, std::vector<std::string> a, std::string cwd) {
      std::lock_guard lock(rx_.m);
      rx_.got.emplace_back(std::move(a), std::move(cwd));
      rx_.cv.notify_all();
    });
    auto r = plugin_->setup(*app_);
    ASSERT_TRUE(r) << r.error();
  }
  // Spelled out here and not asked of instance_socket_path, so the tests also pin down where the
  // plugin puts its socket.
  fs::path socket() const {
    return dir_.path() / ("user-" + std::to_string(::geteuid())) / "com.kavrel.si-test-sic.sock";
  }

  // Connects, sends `data` (closing our side after it), returns what came back before the close.
  std::optional<std::string> exchange(const std::string& data, bool half_close = true) {
    // An empty optional means that no connection was made; an empty string means that the listener
    // closed without a reply.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Fits sun_path: with uid 1000 the whole path has 57 characters.
    std::strcpy(addr.sun_path, socket().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;  // the listener may close on us mid-way (too long)
      off += static_cast<std::size_t>(n);
    }
    // Lets the listener see the end of a message without a newline at once; otherwise it would
    // wait for its 2 second time-out.
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string back;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    // The limit keeps a listener that neither answers nor closes from hanging the test.
    while (::poll(&p, 1, 30000) == 1) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // An error ends the reading like a close does: a listener that closes with unread data, as
      // after a message that is too long, can cause a reset.
      if (n <= 0) break;
      back.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return back;
  }

  TempDir dir_;
  std::optional<ScopedEnv> env_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::Plugin> plugin_;
  Received rx_;
};

TEST_F(Listening, GoodHandOverIsAcknowledgedAndDeliveredOnTheMainThread) {
  start();
  EXPECT_TRUE(fs::is_socket(socket()));
  EXPECT_EQ(mode_of(socket()), 0600u);
  shell::Json msg = {{"args", {"/opt/till", "--x", "ä b"}}, {"cwd", "/home/ana"}};
  auto back = exchange(msg.dump() + "\n");
  ASSERT_TRUE(back);
  // Compared as text, so key order counts too: "ok" stands before "browser", as serve() writes
  // them.
  EXPECT_EQ(*back, "{\"ok\":true,\"browser\":false}\n");
  // The reply goes out before the arguments are posted, so having it does not yet prove the
  // delivery.
  ASSERT_TRUE(rx_.wait_for(1));
  EXPECT_EQ(rx_.got[0].first, (std::vector<std::string>{"/opt/till", "--x", "ä b"}));
  EXPECT_EQ(rx_.got[0].second, "/home/ana");
}

TEST_F(Listening, ReplyTellsTheLaterCopyTheModeAndTheBrowserAddress) {
  start();
  const std::string url = "http://127.0.0.1:41234/?token=" + std::string(64, 'a');
  struct Case {
    const char* what;
    bool browser;
    std::string url;
    std::string reply;
  };
  const Case cases[] = {
      {"window mode", false, "", "{\"ok\":true,\"browser\":false}\n"},
      {"browser mode, not serving yet", true, "", "{\"ok\":true,\"browser\":true}\n"},
      {"browser mode, serving", true, url, "{\"ok\":true,\"browser\":true,\"address\":\"" + url + "\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Changed between exchanges only: exchange() reads until the listener has closed its end, so
    // by now the thread is done with the earlier connection.
    app_->browser_mode = c.browser;
    app_->set_browser_url(c.url);
    auto back = exchange("{\"args\":[],\"cwd\":\"/\"}\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.reply);
  }
  // A copy only checking that we answer (it sends nothing) is told nothing.
  auto probe = exchange("");
  ASSERT_TRUE(probe);
  EXPECT_EQ(*probe, "");
}

TEST_F(Listening, BadMessagesAreDroppedAndTheListenerGoesOn) {
  start();
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"nothing (a start-up check)", ""},
      {"not JSON", "hello there\n"},
      {"no newline", "{\"args\":[],\"cwd\":\"/\"}"},
      {"a list", "[1,2]\n"},
      {"args not a list", "{\"args\":\"x\",\"cwd\":\"/\"}\n"},
      {"an argument not text", "{\"args\":[\"a\",1],\"cwd\":\"/\"}\n"},
      {"no cwd", "{\"args\":[]}\n"},
      {"cwd not text", "{\"args\":[],\"cwd\":5}\n"},
      {"over 64 KiB in one line", "{\"args\":[\"" + std::string(70 * 1024, 'a') + "\"],\"cwd\":\"/\"}\n"},
      {"over 64 KiB without newline", std::string(200 * 1024, 'a')},
  };
  // The last two break the 65536 byte limit in different ways: 70 KiB ends in a newline but lies
  // beyond it, while 200 KiB has none, so the listener gives up part of the way through and our
  // send may fail.
  for (const auto& [what, data] : bad) {
    SCOPED_TRACE(what);
    auto back = exchange(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "");
  }
  // A good one after all of that still gets through, and it is the only one delivered.
  auto back = exchange("{\"args\":[\"ok\"],\"cwd\":\"/\"}\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "{\"ok\":true,\"browser\":false}\n");
  ASSERT_TRUE(rx_.wait_for(1));
  std::lock_guard lock(rx_.m);
  // Connections are served one after the other and the good one came last, so a count of one
  // proves that none of the bad ones was delivered.
  ASSERT_EQ(rx_.got.size(), 1u);
  EXPECT_EQ(rx_.got[0].first, std::vector<std::string>{"ok"});
}

TEST_F(Listening, BeforeExitHookClosesAndRemovesTheSocket) {
  start();
  ASSERT_TRUE(fs::is_socket(socket()));
  // The hook joins the listener's thread before it returns, so the result can be checked without
  // waiting. TearDown stops the listener a second time, which has no effect.
  app_->run_before_exit_hooks();
  // symlink_status looks at the entry itself, so even a dangling link would count as left over.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
  EXPECT_FALSE(exchange("{\"args\":[],\"cwd\":\"/\"}\n"));
}

TEST_F(Listening, StaleSocketIsReplaced) {
  fs::path dir = socket().parent_path();
  // Made by hand with mode 0700, because the bind below needs the folder before setup() could
  // create it.
  ASSERT_TRUE(fs::create_directory(dir));
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket().c_str());
  // bind creates the socket file, and closing the descriptor does not remove it.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);  // never listened: connect is refused, as after a crash
  start();
  auto back = exchange("{\"args\":[],\"cwd\":\"/\"}\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "{\"ok\":true,\"browser\":false}\n");
}

TEST_F(Listening, UnsafeFolderOrPathTurnsTheCheckOffWithoutFailingTheStart) {
  fs::path dir = socket().parent_path();
  struct Case {
    const char* what;
    std::function<void()> make;
    // True when the folder itself is refused and nothing may appear in it; false when a regular
    // file holds the socket's place and must survive.
    bool socket_absent;
  };
  const std::vector<Case> cases = {
      {"folder open to others", [&] { fs::create_directory(dir), ::chmod(dir.c_str(), 0755); }, true},
      {"a file where the socket goes",
       [&] {
         fs::create_directory(dir), ::chmod(dir.c_str(), 0700);
         // Connecting to a regular file is refused as with a stale socket, so setup() gets as far
         // as Listener::start, which turns down what is not a socket. Nothing was bound by then,
         // so stop() does not remove the file.
         std::fclose(std::fopen(socket().c_str(), "w"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir, ec);
    c.make();
    // Also checks that setup() reports success although the check is off.
    start();
    EXPECT_FALSE(fs::is_socket(socket()));
    if (c.socket_absent)
      EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
    else
      EXPECT_TRUE(fs::is_regular_file(socket())) << "what was there is left alone";
    // Ends this round's plugin before the next one clears the folder.
    plugin_.reset();
  }
}

}  // namespace
