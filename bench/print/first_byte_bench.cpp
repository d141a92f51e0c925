// From a print request to its first byte at the printer: on an idle till, and while every thread
// of the blocking pool is taken by long work (a remote-support set-up waiting on its child
// process, an update download reading a slow stream, a discovery scan connecting across ports).
//   thermal-first-byte-bench [ROUNDS]   prints one JSON line
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "thermal_printer/plugin.hpp"

using Clock = std::chrono::steady_clock;
using shell::Json;

namespace {

// The address leaves the port at 0, so the kernel picks a free one and getsockname reads it back
// into port. Aborts if bind or listen fails. The caller owns the returned descriptor.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) std::abort();
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A printer that notes when the first byte of each job arrives, then reads the job to its end.
class FirstBytePrinter {
 public:
  FirstBytePrinter() : fd_(listen_loopback(port_)), thread_([this] { serve(); }) {}
  ~FirstBytePrinter() {
    // The flag goes up first; shutdown then wakes the accept4 that serve is blocked in, which
    // fails and lets the thread return. Without that wake-up the join could wait forever.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // Takes the noted time and clears it, so the next call waits for the next job. If the byte came
  // before this call, the predicate already holds and it returns at once. Call it once per job.
  Clock::time_point wait_first_byte() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return first_.has_value(); });
    auto t = *first_;
    first_.reset();
    return t;
  }

 private:
  // Handles one connection at a time and treats each as one job. Only the first read is timed; the
  // rest is drained until the sender closes, so that a sender with a long job is not stuck on a
  // full socket buffer.
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[65536];
      bool first = true;
      for (;;) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (first) {
          first = false;
          std::lock_guard lock(mutex_);
          first_ = Clock::now();
          cv_.notify_all();
        }
      }
      ::close(c);
    }
  }
  // Must stay above fd_: listen_loopback writes the port while fd_ is being initialised, and a
  // later port_ would then be reset to 0 by its own initialiser.
  std::uint16_t port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_;
  // Declared last so that the thread starts only after the mutex, the condition variable and the
  // flag it uses have been constructed.
  std::thread thread_;
};

// A server that sends an update package a few bytes at a time, for as long as it is read.
class SlowDownload {
 public:
  SlowDownload() : fd_(listen_loopback(port_)), thread_([this] { serve(); }) {}
  ~SlowDownload() {
    // Ends the accept loop and the connection threads alike. serve joins those threads before it
    // returns, so none of them uses this object after the join below.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    std::vector<std::thread> conns;
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      conns.emplace_back([this, c] {
        // At 16 bytes every 5 ms this length would take 31,250 seconds to send, so the download
        // does not complete during a run.
        const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
        (void)!::write(c, head, sizeof head - 1);
        // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop,
        // instead of a SIGPIPE that would kill the benchmark.
        while (!stop_ && ::send(c, "0123456789abcdef", 16, MSG_NOSIGNAL) > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(c);
      });
    }
    for (auto& t : conns) t.join();
  }
  std::uint16_t port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Load {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
};

void setup_stand_in(Load& load) {
  // The elevated step: a child process the pool thread waits on until it ends.
  while (!load.stop) {
    pid_t pid = ::fork();
    // The child sleeps for only half a second, so the parent soon gets back to checking the stop
    // flag. If exec fails, _exit ends the child without running exit handlers or flushing buffers
    // copied from the parent.
    if (pid == 0) {
      ::execlp("sleep", "sleep", "0.5", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
  }
}

void download_stand_in(Load& load, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char req[] = "GET /package.tar.gz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, req, sizeof req - 1);
    char buf[4096];
    // The server sends a little every few milliseconds, so each read blocks only briefly and the
    // stop flag is seen soon.
    while (!load.stop && ::read(fd, buf, sizeof buf) > 0) {
    }
  }
  ::close(fd);
}

// Walks ports 20000 to 60000 and starts again, which keeps the 16-bit counter from overflowing. A
// loopback port with no listener refuses at once, so the flag is checked often.
void discovery_stand_in(Load& load) {
  // Port probes across loopback, as a subnet scan does, one after another.
  for (std::uint16_t p = 20000; !load.stop; p = p == 60000 ? 20000 : p + 1) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  }
}

Json ticket(const std::string& printer) {
  return Json{{"printer", printer},
              {"sections", Json::array({Json{{"Title", {{"text", "Table 4"}}}},
                                        Json{{"Text", {{"text", "2 x Macchiato"}}}},
                                        Json{{"Cut", {{"mode", "partial"}, {"feed", 3}}}}})},
              {"options", Json{{"code_page", 0}}},
              {"paper_size", "Mm80"}};
}

// The manifest declares the plugin's command and the capability permits it to main. The command
// name, its hyphenated allow- permission and the cmd string in rounds must be changed together.
shell::Context context() {
  shell::Context c;
  c.identifier = "bench.till";
  std::vector<shell::Manifest> m = {{"thermal-printer", {"print_thermal_printer"}, {}}};
  std::vector<shell::Capability> caps = {{"main", {"main"}, true, {"thermal-printer:allow-print-thermal-printer"}}};
  c.acl = shell::Acl::resolve(m, caps).value();
  return c;
}

// Runs n + 2 jobs strictly one after another, dropping the first two, and returns the times
// sorted. pct and the busy.back() maximum in main rely on that order.
std::vector<double> rounds(shell::App& app, shell::Dispatcher& dispatcher, FirstBytePrinter& printer, int n) {
  std::vector<double> ms;
  for (int i = 0; i < n + 2; ++i) {
    shell::Invoke call;
    call.cmd = "plugin:thermal-printer|print_thermal_printer";
    call.args = Json{{"printJobRequest", ticket(printer.address())}};
    std::promise<void> done;
    auto finished = done.get_future();
    // Holding done by reference works because finished.wait() keeps the iteration, and so the
    // promise, alive until the reply has come.
    call.reply = [&done](shell::Result<Json>) { done.set_value(); };
    const auto t0 = Clock::now();
    dispatcher.dispatch(std::move(call));
    const auto t1 = printer.wait_first_byte();
    finished.wait();
    if (i >= 2) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // two warm-ups
  }
  std::sort(ms.begin(), ms.end());
  (void)app;
  return ms;
}

// Expects a sorted, non-empty list, since size() - 1 would wrap on an empty one. With 30 rounds
// the median is v[15] and p95 is v[28].
double pct(const std::vector<double>& v, double p) { return v[std::min(v.size() - 1, std::size_t(p * v.size()))]; }

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number makes atoi return 0, which is raised to 1, so there is at least one
  // time to report.
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  shell::App app(context());
  auto plugin = thermal_printer::thermal_printer_init();
  if (!plugin->setup(app)) return 1;
  app.add_plugin(std::move(plugin));
  shell::Dispatcher dispatcher(app);
  FirstBytePrinter printer;
  auto idle = rounds(app, dispatcher, printer, n);

  // Created only after the idle rounds, so neither the server nor its clients affect them.
  SlowDownload server;
  Load load;
  // hardware_concurrency may return 0 when the count is unknown; the bounds then give 2. On 8
  // cores this is 8.
  const unsigned threads = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  // Every blocking thread busy, and as much again queued behind them.
  for (unsigned i = 0; i < 2 * threads; ++i) {
    // With 8 threads the 16 tasks are 6 set-ups, 5 downloads and 5 scans. None is meant to return
    // before stop is set, so the first ones hold the threads while the others wait.
    switch (i % 3) {
      case 0: app.runtime().spawn_blocking([&load] { setup_stand_in(load); }); break;
      case 1: app.runtime().spawn_blocking([&load, port = server.port()] { download_stand_in(load, port); }); break;
      default: app.runtime().spawn_blocking([&load] { discovery_stand_in(load); }); break;
    }
  }
  // Gives the tasks time to start and block their threads before the busy rounds are timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto busy = rounds(app, dispatcher, printer, n);
  // The tasks hold references to load, which is destroyed before app. They have to be told to stop
  // and given time to end before main returns.
  load.stop = true;
  app.stop_tasks(std::chrono::seconds(10));
  std::printf(
      "{\"rounds\":%d,\"blocking_threads\":%u,\"idle_median_ms\":%.3f,\"idle_p95_ms\":%.3f,"
      "\"busy_median_ms\":%.3f,\"busy_p95_ms\":%.3f,\"busy_max_ms\":%.3f,\"aim_ms\":50}\n",
      n, threads, pct(idle, 0.5), pct(idle, 0.95), pct(busy, 0.5), pct(busy, 0.95), busy.back());
  return 0;
}
