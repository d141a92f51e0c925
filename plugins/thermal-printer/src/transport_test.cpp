// The transports against real endpoints: loopback TCP printers that misbehave, FIFOs and
// pseudo-terminals standing in for USB printer devices, and a private CUPS server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "cups_lab.hpp"
#include "plugin_fixture.hpp"
#include "test_support.hpp"
#include "thermal_printer/transport.hpp"
#include "transport_internal.hpp"

using namespace thermal_printer;
using namespace tp_test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

Bytes random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ttransport-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The default SIGPIPE disposition, as a program that never ignored it has: a write that raised
// one would end the test binary.
struct DefaultSigpipe {
  DefaultSigpipe() { std::signal(SIGPIPE, SIG_DFL); }
};

// A loopback printer that accepts and then does what the test says with the connection.
struct OddPrinter {
  int listener = -1;
  std::uint16_t port = 0;
  std::thread thread;
  std::promise<void> release;
  // with_connection may close the connection (and set it to -1).
  OddPrinter(std::function<void(int&)> with_connection, int backlog = 8) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (with_connection)
      thread = std::thread([this, with_connection, done = release.get_future().share()] {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        with_connection(c);
        done.wait();  // keep the connection as the scenario left it until the test is done
        if (c >= 0) ::close(c);
      });
  }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
  ~OddPrinter() {
    try {
      release.set_value();
    } catch (const std::future_error&) {  // the test released it already
    }
    if (thread.joinable()) {
      ::shutdown(listener, SHUT_RDWR);
      thread.join();
    }
    ::close(listener);
  }
};

TEST(Tcp, AddressesAndAJobByteForByte) {
  const std::pair<const char*, const char*> addresses[] = {
      {"192.168.1.50", "192.168.1.50:9100"}, {"192.168.1.50:9101/", "192.168.1.50:9101"}, {"", ":9100"},
      {"[::1]:9100//", "[::1]:9100"},        {"printer.local", "printer.local:9100"}};
  for (auto [in, out] : addresses) EXPECT_EQ(network_address(in), out);
  Bytes data{0x1B, 0x40};
  EXPECT_FALSE(send_direct("TCP://10.0.0.7", data).has_value());  // not a network address: the spooler's
  auto bad_port = send_direct("tcp://127.0.0.1:99999", data);
  ASSERT_TRUE(bad_port.has_value());
  EXPECT_EQ(bad_port->error(), "PRINTER_UNREACHABLE: bad address 127.0.0.1:99999: invalid socket address");

  auto printer = start_capture();
  Bytes job = random_bytes(3 << 20);
  auto sent = send_direct("  " + printer->address() + "/ ", job);
  ASSERT_TRUE(sent.has_value());
  ASSERT_TRUE(*sent) << sent->error();
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  EXPECT_TRUE(printer->jobs()[0] == job);
}

TEST(Tcp, PrintersThatFailTheJob) {
  DefaultSigpipe sigpipe;
  SendLimits quick{milliseconds(400), milliseconds(500)};
  const Bytes big = random_bytes(64 << 20);

  // Nothing listening.
  std::uint16_t closed = closed_port();
  auto refused = send_direct("tcp://127.0.0.1:" + std::to_string(closed), big, quick);
  EXPECT_EQ(refused->error(), "PRINTER_UNREACHABLE: cannot connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused");

  // A listener whose queue is full drops the connection request: silence until the limit.
  OddPrinter full(nullptr, 0);
  int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(full.port);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto silent = send_direct(full.address(), big, quick);
  EXPECT_EQ(silent->error(), "PRINTER_UNREACHABLE: cannot connect to " + full.addr() + ": connection timed out");
  ::close(queued);

  // A printer that takes a little and then stops reading: the write limit, not a hang, and not
  // marked unreachable (the job may have printed in part).
  OddPrinter stalled([](int& c) {
    char buf[1000];
    (void)!::read(c, buf, sizeof buf);
  });
  auto stall = send_direct(stalled.address(), big, quick);
  EXPECT_EQ(stall->error(), "write to " + stalled.addr() + " timed out after 500 ms");

  // A printer that closes with most of the job unread: a failure (and no SIGPIPE), never a
  // success for the bytes it never took.
  OddPrinter closing([](int& c) {
    char buf[1000];
    (void)!::read(c, buf, sizeof buf);
    ::close(c);  // with unread bytes: the connection is reset
    c = -1;
  });
  auto closed_early = send_direct(closing.address(), big, quick);
  ASSERT_FALSE(*closed_early);
  EXPECT_TRUE(closed_early->error().starts_with("write to " + closing.addr() + " failed: ")) << closed_early->error();
}

TEST(Tcp, ASlowPrinterThatKeepsTakingBytesIsNotTimedOut) {
  // Far longer than the write limit in all, but never stalled for as long as the limit.
  const Bytes job = random_bytes(12 << 20, 3);
  Bytes got;
  OddPrinter slow([&](int& c) {
    std::vector<char> buf(512 << 10);
    for (;;) {
      ssize_t n = ::read(c, buf.data(), buf.size());
      if (n <= 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + n);
      std::this_thread::sleep_for(milliseconds(80));  // the printer's pace
    }
  });
  auto sent = send_direct(slow.address(), job, {milliseconds(1000), milliseconds(700)});
  ASSERT_TRUE(*sent) << sent->error();
  slow.release.set_value();
  slow.thread.join();
  EXPECT_TRUE(got == job);
}

// A printer that stops taking data mid-job (paper out): the job times out, and the printer sees
// the connection reset. Of the job it gets only what already sat unread on its side of the
// connection when it took data again; the bytes still queued at the till never follow (a clean
// close would have sent them, to print once the paper is in, and then again on the retry).
TEST(Tcp, AJobThatTimesOutIsResetAndWhatWasQueuedNeverArrives) {
  auto printer = start_capture();
  printer->stop_reading();
  const Bytes job = random_bytes(64 << 20, 5);  // far more than both sides' buffers hold
  auto sent = send_direct(printer->address(), job, {milliseconds(1000), milliseconds(500)});
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error(), "write to 127.0.0.1:" + std::to_string(printer->port()) + " timed out after 500 ms");

  const std::size_t unread = printer->resume_reading();
  ASSERT_TRUE(printer->wait_for_resets(1, std::chrono::seconds(20)));
  const Bytes got = printer->resets()[0];
  EXPECT_EQ(got.size(), unread) << "bytes beyond those the printer held arrived after the time-out";
  ASSERT_LT(got.size(), job.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), job.begin()));
  EXPECT_TRUE(printer->jobs().empty()) << "the reset connection counted as a finished job";

  // The printer takes the next job whole.
  const Bytes next = hx("1B 40 'next job' 0A 1D 56 00");
  auto again = send_direct(printer->address(), next);
  ASSERT_TRUE(*again) << again->error();
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(hex(printer->jobs()[0]), hex(next));
  EXPECT_EQ(printer->resets().size(), 1u);
}

// --- USB -------------------------------------------------------------------------------------

struct Fifo {
  TempDir dir;
  std::string path;
  Fifo() : path((dir.path / "lp0").string()) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    usb_testing::accept_stand_in(path);
  }
  ~Fifo() { usb_testing::clear_stand_ins(); }
};

TEST(Usb, FifoStandInGetsTheJobByteForByte) {
  DefaultSigpipe sigpipe;
  Fifo fifo;
  const Bytes job = random_bytes(1 << 20);
  // No reader yet: the device cannot be opened, and the page will look for the printer again.
  auto no_reader = send_direct("usb://" + fifo.path, job);
  EXPECT_EQ(no_reader->error(), "PRINTER_UNREACHABLE: cannot open USB printer " + fifo.path + ": No such device or address");

  std::promise<void> reading;
  std::atomic<bool> stop{false};
  Bytes got;
  std::thread reader([&] {
    int fd = ::open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    reading.set_value();
    char buf[65536];
    while (!stop && got.size() < job.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
  });
  reading.get_future().wait();
  auto sent = send_direct("usb://" + fifo.path, job);
  ASSERT_TRUE(*sent) << sent->error();
  stop = true;
  reader.join();
  EXPECT_TRUE(got == job);
}

TEST(Usb, ADeviceWhoseReaderGoesAwayFailsTheJob) {
  DefaultSigpipe sigpipe;
  Fifo fifo;
  std::promise<void> opened;
  std::thread reader([&] {
    int fd = ::open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    opened.set_value();
    char buf[100];
    for (int got = 0; got < 100;) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1000);
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got += static_cast<int>(n);
    }
    ::close(fd);
  });
  opened.get_future().wait();
  auto sent = send_direct("usb://" + fifo.path, random_bytes(4 << 20), {milliseconds(3000), milliseconds(10000)});
  reader.join();
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error(), "write to USB printer " + fifo.path + " failed: Broken pipe");
}

TEST(Usb, AStalledDeviceTimesOutAndIsBusyUntilItsWriterEnds) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);  // bytes pass unchanged
  // The test keeps its own slave descriptor open: without one the master reads as hung up.
  usb_testing::accept_stand_in(name);
  const std::string printer = std::string("usb://") + name;

  // Nobody reads the pseudo-terminal: the first job fills it and runs into its limit; a job that
  // comes meanwhile fails at once rather than interleaving its bytes.
  const Bytes first = random_bytes(1 << 20, 1);
  auto stalled = std::async(std::launch::async, [&] { return send_direct(printer, first, {milliseconds(3000), milliseconds(1500)}); });
  const Bytes second = hx("1B 40 'second job' 0A 1D 56 00");
  pollfd arriving{master, POLLIN, 0};
  ASSERT_EQ(::poll(&arriving, 1, 20000), 1);  // the first job is writing
  ASSERT_EQ(arriving.revents, POLLIN);
  auto busy = send_direct(printer, second);
  ASSERT_FALSE(*busy) << "the first job: " << stalled.get()->error();
  EXPECT_EQ(busy->error(), "USB printer " + std::string(name) + " is busy with another job");
  auto timed_out = stalled.get();
  ASSERT_FALSE(*timed_out);
  EXPECT_EQ(timed_out->error(), "USB printer did not accept the job (check paper / cover)");
  // What the reader's side already holds stands for what the printer itself took.
  int held = 0;
  ASSERT_EQ(::ioctl(master, FIONREAD, &held), 0);

  // The device is free again, and what the timed-out job left queued in it was dropped: after
  // what the printer held comes the whole of the next job, and nothing more of the first.
  std::atomic<bool> stop{false};
  Bytes got;
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
  });
  auto third = send_direct(printer, second);
  ASSERT_TRUE(*third) << third->error();
  for (int i = 0; i < 400 && (got.size() < second.size() || !std::equal(second.begin(), second.end(), got.end() - static_cast<std::ptrdiff_t>(second.size()))); ++i)
    std::this_thread::sleep_for(milliseconds(5));
  stop = true;
  reader.join();
  ASSERT_LT(static_cast<std::size_t>(held), first.size());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(held) + second.size()) << "queued bytes of the timed-out job arrived";
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + held, first.begin()));
  EXPECT_EQ(hex(Bytes(got.begin() + held, got.end())), hex(second));
  usb_testing::clear_stand_ins();
  ::close(slave);
  ::close(master);
}

TEST(Usb, OnlyPrinterDevicesAreOpened) {
  TempDir dir;
  const fs::path db = dir.path / "cafe_local.db";
  std::ofstream(db) << "SQLite format 3";
  fs::create_symlink(db, dir.path / "lp0");
  fs::create_directory(dir.path / "folder");
  ::mkfifo((dir.path / "fifo").c_str(), 0600);  // not registered as a stand-in
  const Bytes job = hx("1B 40 'overwrite?' 0A");
  for (std::string path : {db.string(), (dir.path / "lp0").string(), (dir.path / "folder").string(),
                           (dir.path / "fifo").string(), std::string("/dev/null"), std::string("/dev/zero")}) {
    auto r = send_direct("usb://" + path, job);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error(), "refused USB printer " + path + ": not a printer device");
  }
  std::ifstream in(db);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "SQLite format 3");
  auto missing = send_direct("usb:///dev/usb/lp97", job);
  EXPECT_EQ(missing->error(), "PRINTER_UNREACHABLE: cannot open USB printer /dev/usb/lp97: No such file or directory");
}

// A sysfs tree in which the character device MAJ:MIN is a node of the given class.
struct FakeDevice {
  TempDir dir;
  FakeDevice(dev_t rdev, const std::string& subsystem, const std::string& name, const std::string& interface_class) {
    fs::path iface = dir.path / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / "1-1" / "1-1:1.0";
    fs::path node = iface / subsystem / name;
    fs::create_directories(node);
    fs::create_directories(dir.path / "class" / subsystem);
    fs::create_directory_symlink(fs::relative(dir.path / "class" / subsystem, node), node / "subsystem");
    std::ofstream(iface / "bInterfaceClass") << interface_class << "\n";
    fs::create_directories(dir.path / "dev" / "char");
    fs::create_directory_symlink(fs::relative(node, dir.path / "dev" / "char"),
                                 dir.path / "dev" / "char" / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))));
  }
};

TEST(Usb, WhatSysfsReportsAsAPrinter) {
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_FALSE(sysfs_reports_printer(null.st_rdev, "/sys"));  // the memory devices' null
  struct Case {
    const char* subsystem;
    const char* name;
    const char* interface_class;
    bool printer;
  };
  const Case cases[] = {{"usbmisc", "lp0", "07", true},      {"usbmisc", "lp12", "07", true},  {"usbmisc", "lp0", "03", false},
                        {"usbmisc", "hiddev0", "07", false}, {"usbmisc", "lpx", "07", false}, {"printer", "lp0", "", true},
                        {"mem", "null", "", false},          {"tty", "ttyUSB0", "07", false}};
  for (const auto& c : cases) {
    FakeDevice dev(null.st_rdev, c.subsystem, c.name, c.interface_class);
    EXPECT_EQ(sysfs_reports_printer(null.st_rdev, dev.dir.path.string()), c.printer) << c.subsystem << "/" << c.name;
  }
  // End to end: with sysfs saying /dev/null is a USB printer, the job goes to it.
  FakeDevice lp(null.st_rdev, "usbmisc", "lp0", "07");
  usb_testing::set_sysfs_root(lp.dir.path.string());
  auto r = send_direct("usb:///dev/null", hx("1B 40"));
  usb_testing::set_sysfs_root("");
  ASSERT_TRUE(*r) << r->error();
  EXPECT_EQ(send_direct("usb:///dev/null", hx("1B 40"))->error(), "refused USB printer /dev/null: not a printer device");
}

// --- The spooler ------------------------------------------------------------------------------

TEST(Spooler, DeviceUrisAndStates) {
  const std::pair<const char*, const char*> types[] = {
      {"socket://192.168.1.50:9100", "Network"}, {"ipps://printer.local/ipp/print", "Network"}, {"lpd://10.0.0.2/queue", "Network"},
      {"dnssd://EPSON._ipp._tcp.local/", "Network"}, {"smb://server/kitchen", "Network"},        {"usb://EPSON/TM-T20II?serial=X", "USB"},
      {"hp:/usb/DeskJet?serial=1", "USB"},          {"hp:/net/OfficeJet?ip=10.0.0.9", "Network"}, {"parallel:/dev/lp0", "Parallel"},
      {"serial:/dev/ttyS0?baud=9600", "Serial"},    {"file:///dev/null", "File"},                 {"cups-pdf:/", "Other"},
      {"", "Other"},                                {"USB://x", "USB"}};
  for (auto [uri, type] : types) EXPECT_EQ(interface_type_from_device_uri(uri), type) << uri;
  const std::pair<const char*, const char*> ports[] = {
      {"smb://waiter:s3cret@server/kitchen", "smb://server/kitchen"},
      {"ipp://admin@10.0.0.2:631/printers/x", "ipp://10.0.0.2:631/printers/x"},
      {"socket://192.168.1.50:9100", "socket://192.168.1.50:9100"},
      {"usb://EPSON/TM-T20II?serial=a@b", "usb://EPSON/TM-T20II?serial=a@b"},
      {"parallel:/dev/lp0", "parallel:/dev/lp0"}};
  for (auto [uri, port] : ports) EXPECT_EQ(port_name_from_device_uri(uri), port) << uri;
  struct State {
    int state;
    std::vector<std::string> reasons;
    const char* text;
  };
  const State states[] = {{3, {"none"}, "Idle"},
                          {4, {"none"}, "Printing"},
                          {5, {"paused"}, "Paused"},
                          {3, {"media-empty-error"}, "Paper Out"},
                          {3, {"media-jam-error"}, "Paper Jam"},
                          {3, {"cover-open-error"}, "Offline"},
                          {3, {"toner-low-warning"}, "Toner Low"},
                          {4, {"offline-report"}, "Unknown"},
                          {3, {"offline-report"}, "Offline"},
                          {3, {"cups-insecure-filter-warning"}, "Idle"},
                          {3, {"other-error"}, "Error"},
                          {5, {"paused", "media-jam-error"}, "Unknown"},
                          {4, {"media-empty-error"}, "Unknown"}};
  for (const auto& s : states) EXPECT_EQ(printer_status_text(status_value_from_cups(s.state, s.reasons)), s.text) << s.text;
  // Queue names that could change the request's path never reach the server.
  for (const char* bad : {"", "../admin", "a/b", "kitchen?x", "a b", "x#y", "lp@host", "..", "q%2Fadmin"}) EXPECT_FALSE(valid_queue_name(bad)) << bad;
  for (const char* good : {"till_raw", "Kitchen-1", "EPSON_TM-T20II", "Küche"}) EXPECT_TRUE(valid_queue_name(good)) << good;
}

TEST(Spooler, RawJobsThroughAPrivateCups) {
  PrivateCups cups;
  if (!cups.unavailable.empty()) GTEST_SKIP() << cups.unavailable;
  LogLines log;
  auto printer = start_capture();
  ASSERT_TRUE(cups.add_raw_queue("till_raw", "socket://127.0.0.1:" + std::to_string(printer->port())));
  ASSERT_TRUE(cups.add_raw_queue("kitchen_usb", "usb://EPSON/TM-T20II?serial=J7CF012345"));
  ASSERT_TRUE(cups.admin("/usr/sbin/cupsdisable", {"kitchen_usb"}));
  ASSERT_TRUE(cups.add_raw_queue("office", "ipp://clerk:s3cret@printer.invalid/ipp/print"));

  const Bytes job = random_bytes(200000);
  auto sent = print_raw("till_raw", job);
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(printer->wait_for_jobs(1, std::chrono::seconds(60)));
  EXPECT_TRUE(printer->jobs()[0] == job);

  auto listed = enum_local_printers();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (PrinterInfo{"kitchen_usb", "USB", "usb://EPSON/TM-T20II?serial=J7CF012345", "Paused"}));
  EXPECT_EQ((*listed)[1], (PrinterInfo{"office", "Network", "ipp://printer.invalid/ipp/print", "Idle"}));
  EXPECT_EQ((*listed)[2].name, "till_raw");
  EXPECT_EQ((*listed)[2].identifier, "socket://127.0.0.1:" + std::to_string(printer->port()));
  EXPECT_TRUE((*listed)[2].status == "Idle" || (*listed)[2].status == "Printing") << (*listed)[2].status;

  // Through the plugin's commands, as the page calls them.
  Till till;
  auto list = till.call("list_thermal_printers");
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.value.size(), 3u);
  EXPECT_EQ(list.value[1], (Json{{"name", "office"}, {"interface_type", "Network"}, {"identifier", "ipp://printer.invalid/ipp/print"}, {"status", "Idle"}}));
  Json doc = tp_test::job(Json::array({Json{{"Title", {{"text", "Kitchen"}}}}, Json{{"Cut", {{"mode", "partial"}, {"feed", 3}}}}}));
  doc["printer"] = "till_raw";
  auto printed = till.call("print_thermal_printer", {{"printJobRequest", doc}});
  ASSERT_TRUE(printed.ok) << printed.error;
  ASSERT_TRUE(printer->wait_for_jobs(2, std::chrono::seconds(60)));

  // Queues that do not exist, names that are not queue names, a queue that refuses jobs.
  auto unknown = print_raw("no_such_queue", job);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("cannot open printer 'no_such_queue': ")) << unknown.error();
  EXPECT_NE(unknown.error().find("client-error-not-found"), std::string::npos) << unknown.error();
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error thermal_printer::spooler Error opening printer 'no_such_queue'"), lines.end());
  EXPECT_EQ(print_raw("../admin", job).error(), "cannot open printer '../admin': not a valid spooler queue name");
  ASSERT_TRUE(cups.admin("/usr/sbin/cupsreject", {"till_raw"}));
  auto rejected = print_raw("till_raw", job);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "Printer queue 'till_raw' is not accepting jobs");

  // A server without queues lists an empty array.
  for (const char* q : {"till_raw", "kitchen_usb", "office"}) ASSERT_TRUE(cups.admin("/usr/sbin/lpadmin", {"-x", q}));
  auto none = till.call("list_thermal_printers");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, Json::array());
  EXPECT_EQ(printer->jobs().size(), 2u);
}

// A queue that would hold the job instead of printing it now fails the job, naming its state; a
// queue that is not there fails it too. Nothing of a failed job comes out later, once the queue
// prints again.
TEST(Spooler, QueuesThatWouldNotPrintNowFailTheJob) {
  PrivateCups cups;
  if (!cups.unavailable.empty()) GTEST_SKIP() << cups.unavailable;
  auto printer = start_capture();
  const std::string device = "socket://127.0.0.1:" + std::to_string(printer->port());
  // A queue whose backend fails and that stops on errors: stopped by the server, not by a person.
  ASSERT_TRUE(cups.admin("/usr/sbin/lpadmin", {"-p", "broken", "-E", "-v", "serial:/nonexistent", "-m", "raw", "-o",
                                               "printer-error-policy=stop-printer"}));
  ASSERT_TRUE(print_raw("broken", hx("1B 40")));  // taken while the queue still prints
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto listed = enum_local_printers();
    ASSERT_TRUE(listed) << listed.error();
    if (std::any_of(listed->begin(), listed->end(), [](const PrinterInfo& p) { return p.name == "broken" && p.status == "Paused"; })) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the queue with the failing backend did not stop";
    std::this_thread::sleep_for(milliseconds(20));
  }

  struct Case {
    const char* queue;
    std::vector<std::vector<std::string>> setup;  // administration commands: tool, arguments
    std::string error;
  };
  const Case cases[] = {
      {"paused", {{"/usr/sbin/cupsdisable", "paused"}}, "Printer queue 'paused' is paused"},
      {"paper", {{"/usr/sbin/cupsdisable", "-r", "Out of paper", "paper"}}, "Printer queue 'paper' is paused (Out of paper)"},
      {"rejecting", {{"/usr/sbin/cupsreject", "rejecting"}}, "Printer queue 'rejecting' is not accepting jobs"},
      {"both", {{"/usr/sbin/cupsdisable", "both"}, {"/usr/sbin/cupsreject", "both"}}, "Printer queue 'both' is paused and not accepting jobs"},
      {"broken", {}, "Printer queue 'broken' is paused (Unable to open serial port: No such file or directory)"},
  };
  for (const auto& c : cases) {
    if (std::string(c.queue) != "broken") {
      ASSERT_TRUE(cups.add_raw_queue(c.queue, device));
    }
    for (const auto& cmd : c.setup)
      ASSERT_TRUE(cups.admin(cmd[0].c_str(), std::vector<std::string>(cmd.begin() + 1, cmd.end()))) << cmd[0];
    auto sent = print_raw(c.queue, random_bytes(5000, 9));
    ASSERT_FALSE(sent) << c.queue;
    EXPECT_EQ(sent.error(), c.error);
  }
  auto missing = print_raw("no_such_queue", hx("1B 40"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot open printer 'no_such_queue': ")) << missing.error();

  // Resumed and accepting again, the queues print the next job, and nothing before it.
  for (const char* q : {"paused", "both"}) {
    ASSERT_TRUE(cups.admin("/usr/sbin/cupsenable", {q}));
    ASSERT_TRUE(cups.admin("/usr/sbin/cupsaccept", {q}));
  }
  ASSERT_TRUE(cups.admin("/usr/sbin/cupsenable", {"paper"}));
  ASSERT_TRUE(cups.admin("/usr/sbin/cupsaccept", {"rejecting"}));
  std::size_t n = 0;
  for (const char* q : {"paused", "paper", "rejecting", "both"}) {
    const Bytes next = hx("1B 40 '" + std::string(q) + "' 0A 1D 56 00");
    auto sent = print_raw(q, next);
    ASSERT_TRUE(sent) << q << ": " << sent.error();
    ASSERT_TRUE(printer->wait_for_jobs(++n, std::chrono::seconds(60))) << q;
    EXPECT_EQ(hex(printer->jobs().back()), hex(next)) << q;
  }
  EXPECT_EQ(printer->jobs().size(), 4u);
}

TEST(Spooler, AnUnreachableServerIsAnError) {
  ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  auto listed = enum_local_printers();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "cannot reach the print spooler at /nonexistent/cups.sock: No such file or directory");
  auto sent = print_raw("Kitchen", hx("1B 40"));
  EXPECT_EQ(sent.error(), listed.error());
}

}  // namespace
