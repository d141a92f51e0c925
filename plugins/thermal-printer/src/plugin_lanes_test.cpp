// Where print jobs run: on the printer's own lane, never behind the blocking pool (remote-support
// set-up, update downloads, discovery scans, RustDesk queries) nor behind another printer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "plugin_fixture.hpp"
#include "test_support.hpp"
#include "thermal_printer/escpos_decode.hpp"

using namespace tp_test;

namespace {

Json ticket(const std::string& printer, const std::string& text = "Table 4: 2 x Macchiato") {
  Json j = job(Json::array({Json{{"Text", {{"text", text}}}}, Json{{"Cut", {{"mode", "partial"}, {"feed", 3}}}}}));
  j["printer"] = printer;
  return j;
}

// Holds work on the blocking pool until released.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// A printer that takes the connection and never reads: a job bigger than the socket buffers
// hangs in its write, as on a jammed printer. Closing it resets the connection.
class JammedPrinter {
 public:
  JammedPrinter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~JammedPrinter() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace

TEST(PrintLanes, ATicketPrintsWhileEveryBlockingThreadIsHeld) {
  Till till;
  auto printer = start_capture();
  Gate gate;
  // More long tasks than the blocking pool has threads: set-up, a download, discovery and
  // RustDesk queries all at once, and more queued behind them.
  const int held = static_cast<int>(std::max(2u, std::min(16u, std::thread::hardware_concurrency())));
  for (int i = 0; i < held + 4; ++i) till.app.runtime().spawn_blocking([&gate] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiting(held));

  auto a = till.call("print_thermal_printer", {{"printJobRequest", ticket(printer->address())}});
  EXPECT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  auto texts = cap::command_texts(cap::decode(printer->jobs()[0]));
  EXPECT_EQ(texts.back(), "GS V 66 3") << "the ticket was cut: it ran to its end";
  gate.open();
}

TEST(PrintLanes, AJammedPrinterHoldsOnlyItsOwnTickets) {
  Till till;
  JammedPrinter jammed;
  auto kitchen = start_capture();
  // Far more than the loopback buffers hold: the write to the jammed printer blocks.
  auto [big, big_done] =
      make_call("plugin:thermal-printer|print_thermal_printer",
                {{"printJobRequest", ticket(jammed.address(), std::string(16 * 1024 * 1024, 'x'))}});
  till.dispatcher.dispatch(std::move(big));
  auto [behind, behind_done] = make_call("plugin:thermal-printer|print_thermal_printer",
                                         {{"printJobRequest", ticket(jammed.address(), "behind the jam")}});
  till.dispatcher.dispatch(std::move(behind));

  for (int i = 0; i < 3; ++i) {
    auto a = till.call("print_thermal_printer", {{"printJobRequest", ticket(kitchen->address(), "ticket " + std::to_string(i))}});
    EXPECT_TRUE(a.ok) << a.error;
  }
  ASSERT_TRUE(kitchen->wait_for_jobs(3, std::chrono::seconds(20)));
  // The kitchen's tickets came in the order they were sent.
  for (int i = 0; i < 3; ++i) {
    auto texts = cap::command_texts(cap::decode(kitchen->jobs()[i]));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "TEXT \"ticket " + std::to_string(i) + "\""), texts.end());
  }
  // The jammed printer's second job waits behind its first, and nothing else does.
  EXPECT_EQ(behind_done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  jammed.close();  // the printer goes away: its jobs fail, in order
  auto first = wait(big_done);
  EXPECT_FALSE(first.ok);
  (void)wait(behind_done);
}

TEST(PrintLanes, AJobRunsOnItsPrintersLaneInOrder) {
  shell::PrintLanes lanes(2);
  std::mutex m;
  std::vector<std::string> ran;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> a_started;
  lanes.post("A", [&, released] {
    a_started.set_value();
    released.wait();
    std::lock_guard l(m);
    ran.push_back("A1");
  });
  a_started.get_future().wait();
  std::promise<void> b_done;
  lanes.post("A", [&] {
    std::lock_guard l(m);
    ran.push_back("A2");
  });
  lanes.post("B", [&] {
    {
      std::lock_guard l(m);
      ran.push_back("B1");
    }
    b_done.set_value();
  });
  b_done.get_future().wait();  // B ran although A's first job still runs
  {
    std::lock_guard l(m);
    EXPECT_EQ(ran, std::vector<std::string>{"B1"});
  }
  // A third printer shares a lane (at most two here) and keeps its own order on it.
  std::promise<void> c_done;
  lanes.post("C", [&] {
    std::lock_guard l(m);
    ran.push_back("C1");
  });
  lanes.post("C", [&] {
    {
      std::lock_guard l(m);
      ran.push_back("C2");
    }
    c_done.set_value();
  });
  EXPECT_EQ(lanes.lane_count(), 2u);
  release.set_value();
  c_done.get_future().wait();
  EXPECT_TRUE(lanes.stop(std::chrono::seconds(20)));
  std::lock_guard l(m);
  auto pos = [&](const std::string& s) { return std::find(ran.begin(), ran.end(), s) - ran.begin(); };
  EXPECT_LT(pos("A1"), pos("A2"));
  EXPECT_LT(pos("C1"), pos("C2"));
}

TEST(PrintLanes, StopDropsQueuedJobsAndReportsOneStillRunning) {
  shell::PrintLanes lanes;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> second_ran{false};
  lanes.post("A", [&, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  lanes.post("A", [&] { second_ran = true; });
  EXPECT_FALSE(lanes.stop(std::chrono::milliseconds(50))) << "a job still runs";
  lanes.post("B", [&] { second_ran = true; });  // after stop: dropped
  release.set_value();
  EXPECT_TRUE(lanes.stop(std::chrono::seconds(20)));
  EXPECT_FALSE(second_ran.load());
}
