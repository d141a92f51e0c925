/*
 * Lets a second start of the program hand its arguments and working directory to the copy already
 * running, over a Unix socket whose path depends on the app's identifier.
 * SingleInstancePlugin::setup first tries to connect: success leads to hand_over_and_exit, which
 * ends the process, while a missing or refusing socket makes this copy start a Listener there. The
 * Listener's thread takes one JSON line per connection, replies with one line and posts the
 * arguments to the main thread. Trouble in finding, reaching or binding the socket only turns the
 * check off with a warning.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/app.hpp"
#include "shell/instance_paths.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

// The newline is not counted: a line of 65536 bytes passes, one of 65537 is too long.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr int kPeerTimeoutMs = 2000;  // a hand-over is one short line each way
// Longer than kPeerTimeoutMs, so the running copy can first wait out a silent peer ahead of us (2
// s) and still answer in time.
constexpr int kAckTimeoutMs = 5000;

auto logger() { return log::get("app_lib::single_instance"); }

// Empty when the path and its terminating zero do not fit sun_path. On Linux that field has 108
// bytes, so 107 characters is the longest path accepted.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Zero or negative once the deadline is reached; less than a whole millisecond also counts as 0.
// The steady clock keeps changes of the wall time out of it.
long long ms_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// Waits until fd is readable (or stop_fd is); false on time-out or stop.
bool wait_readable(int fd, int stop_fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the wait.
    long long left = ms_left(deadline);
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Stopping wins even when fd is readable too.
    if (stop_fd >= 0 && fds[1].revents) return false;
    // Also reached when the peer hung up or fd has an error; the recv that follows tells which.
    return true;
  }
}

// empty is a peer that closed without sending a byte; broken covers a time-out, a stop, a failed
// recv and a close before the newline. The two are kept apart because serve() logs only the
// second.
enum class ReadOutcome { line, empty, too_long, broken };

// Reads one newline-terminated line of at most kMaxMessage bytes.
ReadOutcome read_line(int fd, int stop_fd, int timeout_ms, std::string& out) {
  // One deadline for the whole line, not for each recv, so a peer that trickles bytes cannot hold
  // the thread longer than timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    if (!wait_readable(fd, stop_fd, deadline)) return ReadOutcome::broken;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::broken;
    if (n == 0) return out.empty() ? ReadOutcome::empty : ReadOutcome::broken;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      if (nl > kMaxMessage) return ReadOutcome::too_long;
      // Drops the newline and anything after it: a connection carries one message.
      out.resize(nl);
      return ReadOutcome::line;
    }
    // Checked after each chunk, so out never grows past 65536 + 4096 bytes even if no newline
    // comes.
    if (out.size() > kMaxMessage) return ReadOutcome::too_long;
  }
}

// MSG_NOSIGNAL makes a peer that has closed show up as a failed send; without it SIGPIPE could end
// the process. A short send continues from off.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The uid the kernel recorded for the other end, not one the peer states in its message.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// All or nothing: one argument that is not a string refuses the whole message. An empty args list
// is fine, and other keys are ignored.
std::optional<Handover> parse_handover(const std::string& line) {
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto a = j.find("args");
  auto c = j.find("cwd");
  if (a == j.end() || !a->is_array() || c == j.end() || !c->is_string()) return std::nullopt;
  Handover h;
  for (const auto& v : *a) {
    if (!v.is_string()) return std::nullopt;
    h.args.push_back(v.get<std::string>());
  }
  h.cwd = c->get<std::string>();
  return h;
}

// Empty when the directory cannot be read, for example because it was removed; the hand-over still
// goes out, and parse_handover accepts an empty cwd.
std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// The listening side: a socket in this user's private folder and a thread that accepts on it.
class Listener {
 public:
  Listener(App& app, SecondInstanceFn fn) : app_(app), fn_(std::move(fn)) {}
  ~Listener() { stop(); }

  // Call it once, after a connect to the same path has failed. On an error, what was opened so far
  // stays in the members, and the caller must call stop() to release it.
  Result<void> start(const std::filesystem::path& path, const sockaddr_un& addr) {
    // Whatever is at the path did not answer: a socket left by a copy that crashed.
    struct stat st {};
    // lstat looks at the entry itself, so a symlink is refused as not a socket instead of being
    // followed.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return err(path.string() + " exists and is not a socket");
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return err("the stale socket " + path.string() + " cannot be removed: " + std::strerror(errno));
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return err(std::string("no socket: ") + std::strerror(errno));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      return err("cannot bind " + path.string() + ": " + std::strerror(errno));
    ::chmod(path.c_str(), 0600);
    // Taken by path, because fstat on fd_ would describe the socket object and not the file that
    // bind created. stop() compares against these two.
    if (::lstat(path.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    // Set only once bind has worked: after a failed bind stop() finds it empty and removes
    // nothing, after a failed listen it removes the file.
    path_ = path;
    if (::listen(fd_, 16) != 0) return err("cannot listen on " + path.string() + ": " + std::strerror(errno));
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return err(std::string("no pipe: ") + std::strerror(errno));
    stop_r_ = p[0];
    stop_w_ = p[1];
    // Last, since the thread reads fd_ and stop_r_ without a lock.
    thread_ = std::thread([this] { accept_loop(); });
    return {};
  }

  // Closes and removes the socket; idempotent, callable from any thread (a second caller waits
  // until the first is done).
  void stop() {
    std::call_once(stop_once_, [this] {
      stopping_ = true;
      if (stop_w_ >= 0) {
        // Nobody reads this byte, so the pipe stays readable and wakes both the poll in
        // accept_loop and a read_line in progress.
        char c = 'x';
        (void)!::write(stop_w_, &c, 1);
      }
      if (thread_.joinable()) {
        // A thread cannot join itself. stop() can land on the listener's own thread when the main
        // poster runs callbacks inline and the handler stops the plugin.
        if (thread_.get_id() == std::this_thread::get_id())
          thread_.detach();  // called from a hand-over: the loop sees stopping_ and returns, using no fd
        else
          thread_.join();
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      // Only our own socket: never one a later copy bound at the same path.
      struct stat st {};
      if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
      for (int* f : {&stop_r_, &stop_w_})
        if (*f >= 0) ::close(*f), *f = -1;
    });
  }

 private:
  // Serves one connection at a time; later ones wait in the listen queue. It runs until the stop
  // pipe is readable, stopping_ is set after a hand-over, or poll or accept fails for good.
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_r_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // These concern a single connection or an interrupted call, so the listener goes on.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        {
          // Copied first, because logger() and the formatting could change errno before it is
          // read.
          const int why = errno;
          logger()->error("accept failed: {}; no more hand-overs", std::strerror(why));
        }
        return;
      }
      serve(c);
      ::close(c);
      if (stopping_) return;
    }
  }

  void serve(int c) {
    // The owner is checked before a single byte of the message is read.
    auto uid = peer_uid(c);
    if (!uid || *uid != ::geteuid()) {
      logger()->warn("refused a hand-over from uid {}: not this user", uid ? std::to_string(*uid) : "unknown");
      return;
    }
    std::string line;
    switch (read_line(c, stop_r_, kPeerTimeoutMs, line)) {
      case ReadOutcome::empty:
        return;  // a starting copy only checking that we answer
      case ReadOutcome::too_long:
        logger()->warn("dropped a hand-over message longer than {} bytes", kMaxMessage);
        return;
      case ReadOutcome::broken:
        logger()->warn("dropped an incomplete hand-over message");
        return;
      case ReadOutcome::line:
        break;
    }
    auto h = parse_handover(line);
    if (!h) {
      logger()->warn("dropped a malformed hand-over message");
      return;
    }
    // The reply goes only to this user's own copy (checked above), over a socket in a folder
    // only this user can enter: browser mode's address carries its token.
    Json reply = {{"ok", true}, {"browser", app_.browser_mode}};
    // Left out while empty, which the later copy reads together with browser = true as still
    // starting.
    if (auto url = app_.browser_url(); !url.empty()) reply["address"] = url;
    (void)send_all(c, reply.dump() + "\n");
    // The reply is sent before the arguments are posted, so a busy main thread does not keep the
    // later copy waiting. A reply that fails to go out does not cancel the hand-over.
    logger()->info("a later copy handed over ({} arguments)", h->args.size());
    App* app = &app_;
    // The posted call holds a copy of fn and the App's address, not this: the Listener may be gone
    // when the main thread gets to it, but the App must still be there.
    SecondInstanceFn fn = fn_;
    app_.run_on_main([app, fn, h = std::move(*h)]() mutable {
      if (fn) fn(*app, std::move(h.args), std::move(h.cwd));
    });
  }

  App& app_;
  SecondInstanceFn fn_;
  std::once_flag stop_once_;
  // Atomic because stop() sets it from any thread while accept_loop reads it.
  std::atomic<bool> stopping_{false};
  int fd_ = -1;
  int stop_r_ = -1;
  int stop_w_ = -1;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread thread_;
};

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceFn fn) : fn_(std::move(fn)) {}
  ~SingleInstancePlugin() override {
    // Needed although ~Listener stops too: the before-exit hook shares ownership, so dropping our
    // pointer alone would leave the thread running with a reference to the App.
    if (listener_) listener_->stop();
  }
  std::string name() const override { return "single-instance"; }
  bool handle(App&, Invoke&) override { return false; }

  // Returns success on every path, since a check that cannot work must not keep the program from
  // starting. Connecting comes before listening, so that a live socket is never removed as stale.
  Result<void> setup(App& app) override {
    auto path = instance_socket_path(app.context().identifier, true);
    if (!path) {
      logger()->warn("single instance off: {}", path.error());
      return {};
    }
    auto addr = address_of(*path);
    if (!addr) {
      logger()->warn("single instance off: the socket path {} is too long", path->string());
      return {};
    }
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) {
      {
        const int why = errno;
        logger()->warn("single instance off: no socket: {}", std::strerror(why));
      }
      return {};
    }
    // Limits each send to one second, and on Linux also a connect that waits on a full queue, so a
    // hung copy cannot block this start.
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The call never returns, so from the next line on the connect has failed and errno is still
    // its own.
    if (::connect(c, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) hand_over_and_exit(app, c);
    int e = errno;
    ::close(c);
    // ENOENT means no socket yet, ECONNREFUSED one that nobody listens on. After any other error a
    // live copy may still own the path, so it is left alone.
    if (e != ENOENT && e != ECONNREFUSED) {
      logger()->warn("single instance off: {} cannot be reached: {}", path->string(), std::strerror(e));
      return {};
    }
    auto listener = std::make_shared<Listener>(app, fn_);
    if (auto r = listener->start(*path, *addr); !r) {
      // Undoes a start that got part of the way, including a socket file already bound.
      listener->stop();
      logger()->warn("single instance off: {}", r.error());
      return {};
    }
    listener_ = listener;
    // The hook owns a share of the listener, so it works in whatever order plugin and App go away.
    // relaunch runs these hooks too, so the socket is gone before the new program looks for it.
    app.on_before_exit([listener] { listener->stop(); });
    return {};
  }

 private:
  // Whoever started this copy learns where the running one is: browser mode's address again
  // (it may have gone with the first copy's terminal), or that its window came forward.
  static void tell_about_running_copy(const std::string& ack) {
    auto parsed = parse_json(ack);
    Json j = parsed ? std::move(*parsed) : Json();
    // Stands as it is when the reply is not a JSON object or has none of the expected fields.
    std::string text = "The till is already running.";
    if (j.is_object()) {
      auto address = j.find("address");
      auto browser = j.find("browser");
      // An address decides first, whatever the browser flag says.
      if (address != j.end() && address->is_string() && !address->get_ref<const std::string&>().empty())
        text += "\n" + browser_address_line(address->get<std::string>());
      else if (browser != j.end() && *browser == true)
        text = "The till is already running and still starting; it prints its address when it serves.";
      else if (browser != j.end() && *browser == false)
        text = "The till is already running in its window; it has been brought to the front.";
    }
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  // Ends the process whatever the outcome, also when the other uid does not match or no reply
  // comes: something accepted the connection, so this copy does not go on.
  [[noreturn]] static void hand_over_and_exit(App& app, int c) {
    auto uid = peer_uid(c);
    if (!uid || *uid != ::geteuid())
      logger()->warn("the copy at the socket runs as uid {}, not as us; not handing over",
                     uid ? std::to_string(*uid) : "unknown");
    else {
      Json msg = {{"args", app.args}, {"cwd", current_dir()}};
      // Arguments are raw bytes and may not be valid UTF-8; replace swaps bad bytes for U+FFFD
      // where dump would otherwise throw. Newlines inside strings are escaped, so the one added
      // here is the only one in the message.
      std::string line = msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
      std::string ack;
      if (!send_all(c, line))
        logger()->warn("the running copy did not take the hand-over");
      else if (read_line(c, -1, kAckTimeoutMs, ack) != ReadOutcome::line)
        logger()->warn("the running copy did not acknowledge the hand-over");
      else {
        logger()->info("handed over to the running copy");
        tell_about_running_copy(ack);
      }
    }
    ::close(c);
    // One copy runs already: this one ends here, before any window or set-up step.
    logger()->flush();
    std::fflush(nullptr);
    // _Exit skips destructors, atexit handlers and stdio flushing, hence the two flushes by hand
    // above.
    std::_Exit(0);
  }

  SecondInstanceFn fn_;
  std::shared_ptr<Listener> listener_;
};
}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn fn) {
  return std::make_unique<SingleInstancePlugin>(std::move(fn));
}
}  // namespace shell
