// Closing the till ends the process at once, whatever still runs: a till in browser mode (the
// window's headless stand-in) with an update download, a print job and a phone connection in
// flight is told to exit; the process is gone within 2 s and a new start gets the instance lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/run.hpp"
#include "instance_guard/instance_guard.hpp"
#include "shell/builder.hpp"
#include "shell/instance_paths.hpp"
#include "shell/plugins.hpp"
#include "thermal_printer/plugin.hpp"
#include "updater/http_client.hpp"
#include "updater/updater.hpp"

std::span<const shell::Asset> till_embedded_assets();

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The update download of a till that found an update: the updater's own client reading a package.
class DownloadInFlight : public shell::Plugin {
 public:
  std::string name() const override { return "download-in-flight"; }
  // Does nothing unless EXIT_TEST_DOWNLOAD is set; a URL that does not parse fails the set-up.
  shell::Result<void> setup(shell::App& app) override {
    const char* url = std::getenv("EXIT_TEST_DOWNLOAD");
    if (!url) return {};
    auto parsed = updater::http::parse_url(url);
    if (!parsed) return shell::err(parsed.error());
    // The transfer occupies a blocking thread and its result is ignored, so set-up returns while
    // it is still running.
    app.runtime().spawn_blocking([u = *parsed] {
      updater::http::Download d;
      d.url = u;
      // The test server sends every 20 ms, far inside this limit, so the download does not end by
      // going idle.
      d.idle = 60s;
      d.on_start = [](std::optional<std::uint64_t>) -> shell::Result<void> { return {}; };
      // Accepts and discards each chunk, which keeps the transfer going without storing a package.
      d.on_chunk = [](const char*, std::size_t) -> shell::Result<void> { return {}; };
      (void)updater::http::download(d);
    });
    return {};
  }
  bool handle(shell::App&, shell::Invoke&) override { return false; }
};

// Leaves sin_port at zero so that the kernel picks a port, then reads the number back with
// getsockname into port. A non-zero rcvbuf is set before listen so that accepted connections
// inherit it. SOCK_CLOEXEC keeps the listener out of the till started by exec.
int listen_on_loopback(std::uint16_t& port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Closes the listener before returning, so that the till can bind the same number itself.
std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_on_loopback(port));
  return port;
}

// Returns -1 when nothing accepts, which lets eventually retry until the till listens. Otherwise
// the caller owns the descriptor.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would kill the test; on an error the rest is dropped
// silently.
void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += std::size_t(n);
  }
}

std::string http_post(std::uint16_t port, const std::string& token, const std::string& body) {
  return "POST /__till/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nx-till-token: " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A file that does not exist yet reads as an empty string, so the test can poll the till's output
// from the start.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls every 20 ms and checks once more after the limit, so a condition met during the last sleep
// still counts.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// Accepts connections on a thread and counts them; what each does with them is its own.
struct Server {
  // The thread starts in the body, once all members are built. It holds this, so a Server has to
  // stay where it was created.
  explicit Server(int rcvbuf, std::function<void(int)> on_conn) : fd(listen_on_loopback(port, rcvbuf)) {
    thread = std::thread([this, on_conn] {
      for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        accepted.fetch_add(1);
        // No lock is needed: only the accept thread writes conns, and the destructor reads it
        // after the join. With a null on_conn the connection just stays open and unread.
        conns.push_back(c);
        if (on_conn) on_conn(c);
      }
    });
  }
  // The shutdown wakes the blocked accept4, which then fails and ends the thread. The connections
  // are closed after the join, when no more can be added.
  ~Server() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
    for (int c : conns) ::close(c);
  }
  // Has to be declared before fd: members are initialised in this order, and fd's initialiser
  // writes the chosen port here. The other way round, the zero would overwrite it.
  std::uint16_t port = 0;
  int fd;
  std::atomic<int> accepted{0};
  std::vector<int> conns;
  std::thread thread;
};

}  // namespace

// The till itself, run by the test below in a process of its own.
TEST(ExitChild, Till) {
  // In an ordinary run of the test program this test is skipped; the parent test sets the variable
  // just before exec.
  if (!std::getenv("EXIT_TEST_CHILD")) GTEST_SKIP() << "the till of CloseWithWorkInFlight";
  instance_guard::ensure_single_instance(app::kIdentifier, true);
  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin([](shell::App&, std::vector<std::string>, std::string) {}));
  builder.plugin(shell::sql_plugin());
  builder.plugin(thermal_printer::thermal_printer_init());
  builder.plugin(updater::updater_plugin());
  builder.plugin(shell::process_plugin());
  builder.plugin(std::make_unique<DownloadInFlight>());
  builder.invoke_handler(app::invoke_handler);
  builder.setup([](shell::App& a) {
    // Registers the counterpart of ensure_single_instance above, to run before the exit.
    a.on_before_exit(instance_guard::release);
    return app::app_setup(a);
  });
  auto ctx = app::generate_context({till_embedded_assets(), {}});
  ASSERT_TRUE(ctx.ok());
  shell::RunOptions options;
  options.browser = true;
  const int code = builder.run(std::move(ctx).value(), options);
  std::fflush(nullptr);
  // Leaving from inside the test makes the process status the till's own code, not the test
  // framework's verdict; the parent checks it for 0.
  std::exit(code);  // as main returns: static destructors run
}

TEST(Exit, CloseWithADownloadAPrintAndAPhoneRequestInFlightEndsTheProcessAndFreesTheLock) {
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/till-exit-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "config");
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);

  // An update package that trickles in, and a printer that takes the connection but never reads.
  std::atomic<bool> stop{false};
  std::vector<std::thread> tricklers;
  // Joins the tricklers on early returns too, as a failed ASSERT leaves the function and
  // destroying a joinable thread would terminate the program. The servers are declared later and
  // so destroyed first, which means no thread is added during the join.
  struct JoinAll {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~JoinAll() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } join_tricklers{stop, tricklers};
  Server download(0, [&](int c) {
    // Each connection gets a thread of its own, so the accept loop stays free.
    tricklers.emplace_back([&stop, c] {
      // The announced length cannot be reached in a test: 100000000 bytes at 16 per 20 ms take
      // about 125000 s, more than a day.
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
      while (!stop && ::send(c, "0123456789abcdef", 16, MSG_NOSIGNAL) > 0) std::this_thread::sleep_for(20ms);
    });
  });
  // The small receive buffer fills quickly, and nothing drains it.
  Server printer(4096, nullptr);

  const std::uint16_t browser_port = free_port();
  const std::uint16_t lan_port = free_port();
  const fs::path out = root / "till.out";
  // The child runs this same program again through /proc/self/exe, filtered to ExitChild.Till. Its
  // settings travel in the environment, and both output streams go to till.out, which the parent
  // reads. Code 127 means that exec failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("EXIT_TEST_CHILD", "1", 1);
    ::setenv("EXIT_TEST_DOWNLOAD", ("http://127.0.0.1:" + std::to_string(download.port) + "/package.tar.gz").c_str(), 1);
    ::setenv("TILL_CONFIG_DIR", (root / "config").c_str(), 1);
    ::setenv("TILL_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("TILL_BROWSER_PORT", std::to_string(browser_port).c_str(), 1);
    ::setenv("TILL_LAN_BIND", "127.0.0.1", 1);
    ::setenv("TILL_LAN_PORT", std::to_string(lan_port).c_str(), 1);
    ::setenv("TILL_LAN_INTERFACES", "", 1);
    ::execl("/proc/self/exe", "till", "--gtest_filter=ExitChild.Till", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Does not block: waitpid gives 0 while the till runs, hence nullopt. Success also reaps the
  // process, so the status can be had only once and is kept in status.
  auto gone = [&] {
    int st = 0;
    return ::waitpid(pid, &st, WNOHANG) == pid ? std::optional<int>(st) : std::nullopt;
  };
  std::optional<int> status;

  std::string token;
  ASSERT_TRUE(eventually([&] {
    std::smatch m;
    // Has to be a named string, since the match results point into it.
    const std::string text = read_file(out);
    static const std::regex re("Open the till in a browser: http://127\\.0\\.0\\.1:[0-9]+/\\?token=([0-9a-f]{64})");
    if (std::regex_search(text, m, re)) token = m[1];
    return !token.empty();
  })) << read_file(out);
  // Each kind of work is confirmed as started before the close, so the exit really meets it in
  // flight.
  ASSERT_TRUE(eventually([&] { return download.accepted.load() > 0; })) << "the download never started";

  // A ticket far bigger than the socket buffers: its write hangs at the printer.
  const std::string job = shell::Json{{"cmd", "plugin:thermal-printer|print_thermal_printer"},
                                      {"args",
                                       {{"printJobRequest",
                                         {{"printer", "tcp://127.0.0.1:" + std::to_string(printer.port)},
                                          {"sections", shell::Json::array({shell::Json{
                                                           {"Text", {{"text", std::string(12 << 20, 'x')}}}}})},
                                          {"options", {{"code_page", 0}}},
                                          {"paper_size", "Mm80"}}}}}}
                              .dump();
  int print_conn = connect_to(browser_port);
  ASSERT_GE(print_conn, 0);
  // The reply is not read; the connection stays open until the end of the test.
  send_all(print_conn, http_post(browser_port, token, job));
  ASSERT_TRUE(eventually([&] { return printer.accepted.load() > 0; })) << read_file(out);

  // A phone that connected to the hub and is half-way through its first message.
  int phone = -1;
  // The hub may begin to listen later than the browser port, so refused connections are retried.
  ASSERT_TRUE(eventually([&] { return (phone = connect_to(lan_port)) >= 0; })) << read_file(out);
  // Three of the five bytes that head a TLS record, so a TLS reader is left waiting for the rest.
  send_all(phone, std::string("\x16\x03\x01", 3));

  // Close. The reply comes before the loop ends; from then on the clock runs.
  int close_conn = connect_to(browser_port);
  ASSERT_GE(close_conn, 0);
  send_all(close_conn, http_post(browser_port, token, R"({"cmd":"plugin:process|exit","args":{"code":0}})"));
  // Time counts from the end of the send; the reply is not read. The loop stops as soon as the
  // till is reaped or 2 s have passed.
  const auto closed_at = std::chrono::steady_clock::now();
  while (!(status = gone()) && std::chrono::steady_clock::now() - closed_at < 2s) std::this_thread::sleep_for(10ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at);
  // Kills and reaps a till that is still running before the ASSERT below can return, so none
  // outlives the test. status stays empty, so that ASSERT still fails.
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  stop = true;
  ASSERT_TRUE(status) << "still running 2 s after the close:\n" << read_file(out);
  // Tells a till that ended by itself from one that a signal ended, which has no exit code to
  // check.
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n" << read_file(out);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_file(out);
  std::cout << "the till ended " << took.count() << " ms after the close\n";
  // The till's output has to mention unfinished work, so a quick exit with status 0 is not enough
  // to pass.
  EXPECT_NE(read_file(out).find("left unfinished"), std::string::npos) << read_file(out);

  // A new start takes the lock at once.
  ::setenv("TILL_RUNTIME_DIR", (root / "run").c_str(), 1);
  // TILL_RUNTIME_DIR is set around this call so that the path is the one the till used. Without
  // O_CREAT the open succeeds only if the lock file is still there.
  int lock = ::open(shell::instance_lock_file(app::kIdentifier).c_str(), O_RDONLY | O_CLOEXEC);
  ::unsetenv("TILL_RUNTIME_DIR");
  ASSERT_GE(lock, 0);
  // LOCK_NB makes a lock that is still held fail at once instead of blocking the test.
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  ::close(lock);

  for (int fd : {print_conn, phone, close_conn}) ::close(fd);
  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up does not fail the test.
  fs::remove_all(root, ec);
}
