// Discovery for real, inside network namespaces this test builds: a till namespace whose bridge
// lan0 (10.77.1.1/24) joins two printer namespaces, a third printer behind lan1 (10.77.3.1/24),
// and a few interfaces that must not be scanned. The printers are capture printers on port 9100;
// every other address of the /24s stays silent. Nothing is linked to the machine's interfaces,
// no namespace has a default route, and every namespace is removed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "testing/netns_lab.hpp"

namespace {

using Json = shell::Json;

using netns_lab::ok;
using netns_lab::run;

// A program left running (a capture printer); its output is read line by line.
struct Background {
  pid_t pid = -1;
  int out = -1;
  std::string seen;
  Background(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return;
    pid = netns_lab::spawn(argv, -1, pipefd[1]);
    ::close(pipefd[1]);
    out = pipefd[0];
  }
  // Waits until the output holds text (or the time is up).
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[1024];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return seen.find(text) != std::string::npos;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  ~Background() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

constexpr const char* kPrefix = "tdisc";

class Lab {
 public:
  std::string till, p1, p2, p3;
  std::vector<std::unique_ptr<Background>> printers;
  std::string error;

  Lab() {
    if (!setup() && error.empty()) error = "setting up the namespaces failed";
  }

  ~Lab() { printers.clear(); }

 private:
  bool setup() {
    till = nets_.name("till"), p1 = nets_.name("p1"), p2 = nets_.name("p2"), p3 = nets_.name("p3");
    for (const auto* role : {"till", "p1", "p2", "p3"})
      if (!nets_.add(role)) return fail(std::string("namespace ") + nets_.name(role));
    // The till's side.
    if (!ip(till, {"link", "add", "lan0", "type", "bridge"}) || !ip(till, {"link", "set", "lan0", "address", "02:77:00:00:01:01"}) ||
        !ip(till, {"addr", "add", "10.77.1.1/24", "dev", "lan0"}) || !ip(till, {"link", "set", "lan0", "up"}))
      return fail("bridge lan0");
    // Two printers on the bridge; the second also answers at 10.77.9.5, outside every scanned
    // /24 but routed through lan0: an extra host.
    if (!printer(p1, "m1", "02:77:00:00:01:0a", {"10.77.1.10/24"}, "lan0") ||
        !printer(p2, "m2", "02:77:00:00:01:14", {"10.77.1.20/24", "10.77.9.5/32"}, "lan0") ||
        !ip(till, {"route", "add", "10.77.9.5/32", "dev", "lan0"}))
      return fail("printers on lan0");
    // A printer behind lan1, which the setting lists in the second run only.
    if (!ip(till, {"link", "add", "lan1", "type", "veth", "peer", "name", "eth0", "netns", p3}) ||
        !ip(till, {"addr", "add", "10.77.3.1/24", "dev", "lan1"}) || !ip(till, {"link", "set", "lan1", "up"}) ||
        !ip(p3, {"link", "set", "eth0", "address", "02:77:00:00:03:07"}) || !ip(p3, {"addr", "add", "10.77.3.7/24", "dev", "eth0"}) ||
        !ip(p3, {"link", "set", "eth0", "up"}))
      return fail("lan1");
    // Listed but never scanned (bridges without ports, as this kernel may lack dummy links): a
    // virtual name, a carrier-grade NAT address, a down interface.
    for (auto [name, addr, up] : {std::tuple{"vethx", "10.77.4.1/24", true}, std::tuple{"cgnat0", "100.64.0.5/24", true},
                                  std::tuple{"down0", "10.77.5.1/24", false}}) {
      if (!ip(till, {"link", "add", name, "type", "bridge"}) || !ip(till, {"addr", "add", addr, "dev", name}) ||
          (up && !ip(till, {"link", "set", name, "up"})))
        return fail(std::string("interface ") + name);
    }
    for (auto [ns, addr] : {std::pair{p1, "10.77.1.10"}, std::pair{p2, "10.77.1.20"}, std::pair{p2, "10.77.9.5"},
                            std::pair{p3, "10.77.3.7"}}) {
      printers.push_back(std::make_unique<Background>(
          std::vector<std::string>{"ip", "netns", "exec", ns, CAPTURE_BIN, "listen", "--bind", addr, "--port", "9100"}));
      if (!printers.back()->wait_for(std::string("tcp://") + addr + ":9100")) return fail(std::string("capture on ") + addr);
    }
    return true;
  }

 public:
  // The discovery CLI inside the till's namespace: its result and its figures.
  // The check before a job, inside the till's namespace.
  Json check(const std::string& interfaces, const std::string& address) {
    auto o = run({"ip", "netns", "exec", till, "env", "TILL_LAN_INTERFACES=" + interfaces, DISCOVER_BIN, "--check", address});
    return Json::parse(o.out, nullptr, false);
  }
  bool flush_neighbours() { return ip(till, {"neigh", "flush", "dev", "lan0"}); }
  // The till's ARP asks once for an address (its default asks three times, a second apart).
  bool ask_once() { return ok({"ip", "netns", "exec", till, "sysctl", "-qw", "net.ipv4.neigh.lan0.mcast_solicit=1"}); }
  // A printer comes up at one more address of the first printer's link.
  bool printer_at(const std::string& addr) {
    if (!ip(p1, {"addr", "add", addr + "/24", "dev", "eth0"})) return false;
    printers.push_back(std::make_unique<Background>(
        std::vector<std::string>{"ip", "netns", "exec", p1, CAPTURE_BIN, "listen", "--bind", addr, "--port", "9100"}));
    return printers.back()->wait_for("tcp://" + addr + ":9100");
  }
  // Two printers swap their addresses, as two that came back from a power cut in the other order.
  bool swap_addresses() {
    return ip(p1, {"addr", "del", "10.77.1.10/24", "dev", "eth0"}) && ip(p2, {"addr", "del", "10.77.1.20/24", "dev", "eth0"}) &&
           ip(p1, {"addr", "add", "10.77.1.20/24", "dev", "eth0"}) && ip(p2, {"addr", "add", "10.77.1.10/24", "dev", "eth0"});
  }

  std::pair<Json, Json> discover(const std::string& interfaces, const std::string& extra_hosts) {
    auto o = run({"ip", "netns", "exec", till, "env", "TILL_LAN_INTERFACES=" + interfaces, DISCOVER_BIN, "--extra-hosts",
                  extra_hosts, "--stats"});
    std::istringstream lines(o.out);
    std::string result, stats;
    std::getline(lines, result);
    std::getline(lines, stats);
    return {Json::parse(result, nullptr, false), Json::parse(stats, nullptr, false)};
  }

 private:
  netns_lab::Namespaces nets_{kPrefix};

  bool fail(const std::string& what) {
    error = "setting up the namespaces failed at: " + what;
    return false;
  }
  static bool ip(const std::string& ns, std::vector<std::string> args) {
    return netns_lab::Namespaces::ip(ns, std::move(args));
  }
  bool printer(const std::string& ns, const std::string& port, const std::string& mac, const std::vector<std::string>& addrs,
               const std::string& bridge) {
    if (!ip(till, {"link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
        !ip(till, {"link", "set", port, "master", bridge}) || !ip(till, {"link", "set", port, "up"}) ||
        !ip(ns, {"link", "set", "eth0", "address", mac}))
      return false;
    for (const auto& a : addrs)
      if (!ip(ns, {"addr", "add", a, "dev", "eth0"})) return false;
    return ip(ns, {"link", "set", "eth0", "up"});
  }
};

Json printer_record(const std::string& ip, const std::string& mac) {
  Json r;
  r["address"] = "tcp://" + ip + ":9100";
  r["ip"] = ip;
  r["port"] = 9100;
  r["mac"] = mac;
  return r;
}

TEST(NamespacedDiscovery, FindsThePrintersOfListedInterfacesOnly) {
  if (!netns_lab::can_build_namespaces()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  // A leftover of a run that died is removed; one of a run still going would not be.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string leftover = kPrefix + std::to_string(gone) + "-till";
  ASSERT_TRUE(ok({"ip", "netns", "add", leftover}));
  Lab lab;
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  EXPECT_EQ(run({"ip", "netns", "list"}).out.find(leftover), std::string::npos);

  // lan0 and three interfaces that are listed but must not be scanned; lan1 is not listed, so
  // neither its /24 nor the extra host behind it is probed.
  auto [first, stats] = lab.discover("lan0,vethx,cgnat0,down0", " 10.77.9.5 ,10.77.3.7,10.77.1.10,printer.local,127.0.0.1");
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["scanned_networks"], Json::array({"10.77.1.0/24"}));
  EXPECT_EQ(first["network"], Json::array({printer_record("10.77.1.10", "02:77:00:00:01:0a"),
                                           printer_record("10.77.1.20", "02:77:00:00:01:14"),
                                           printer_record("10.77.9.5", "02:77:00:00:01:14")}));
  EXPECT_EQ(first["direct_cable"], false);
  EXPECT_EQ(first["warnings"], Json::array());
  // 253 hosts of the /24 and the one new extra host; 251 of them silent until their time-out,
  // yet the scan ends in about one time-out: the silent ones wait at the same time, not one after
  // another (counted, not timed, so a loaded machine cannot fail it).
  EXPECT_EQ(stats["probes"], 254);
  EXPECT_GE(stats["peak_in_flight"].get<int>(), 251) << stats;
  EXPECT_LE(stats["peak_in_flight"].get<int>(), 512);
  std::cerr << "first scan: " << stats.dump() << "\n";
  // A probe connects and closes: the printer got an empty job, never a byte.
  EXPECT_TRUE(lab.printers[0]->wait_for("job 1: 0 bytes")) << lab.printers[0]->seen;
  EXPECT_EQ(lab.printers[3]->seen.find("job "), std::string::npos) << "the unlisted interface's printer was probed";

  auto [second, stats2] = lab.discover("lan0,lan1", "10.77.3.7");
  ASSERT_TRUE(second.is_object()) << second;
  EXPECT_EQ(second["scanned_networks"], Json::array({"10.77.1.0/24", "10.77.3.0/24"}));
  ASSERT_EQ(second["network"].size(), 3u) << second;
  EXPECT_EQ(second["network"][2], printer_record("10.77.3.7", "02:77:00:00:03:07"));
  EXPECT_EQ(stats2["probes"], 253 * 2);
  std::cerr << "second scan: " << stats2.dump() << "\n";
  EXPECT_TRUE(lab.printers[3]->wait_for("job 1: 0 bytes"));
}

// A printer that comes up right after a scan, while the till is still asking the network for
// its address (the scan's probe of it unanswered), is found by the next scan.
TEST(NamespacedDiscovery, APrinterThatComesUpRightAfterAScanIsFoundByTheNext) {
  if (!netns_lab::can_build_namespaces()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab;
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  // One ARP request, then a second of waiting: nothing asks again for the address by itself.
  ASSERT_TRUE(lab.ask_once());
  auto [before, s1] = lab.discover("lan0", "");
  ASSERT_TRUE(before.is_object()) << before;
  EXPECT_EQ(before["network"].size(), 2u) << before;
  ASSERT_TRUE(lab.printer_at("10.77.1.30"));
  auto [after, s2] = lab.discover("lan0", "");
  ASSERT_TRUE(after.is_object()) << after;
  EXPECT_EQ(after["network"], Json::array({printer_record("10.77.1.10", "02:77:00:00:01:0a"), printer_record("10.77.1.20", "02:77:00:00:01:14"),
                                           printer_record("10.77.1.30", "02:77:00:00:01:0a")}));
}

Json tcp_identity(const std::string& address, Json present, Json mac) {
  return Json{{"address", address}, {"kind", "tcp"}, {"present", std::move(present)}, {"mac", std::move(mac)}};
}

TEST(NamespacedDiscovery, TheCheckBeforeAJobReadsTheMacAtAnAddress) {
  if (!netns_lab::can_build_namespaces()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab;
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  const std::string m1 = "02:77:00:00:01:0a", m2 = "02:77:00:00:01:14";
  // No neighbour entry yet: one probe by lan0 fills it.
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.1.10:9100"), tcp_identity("tcp://10.77.1.10:9100", true, m1));
  EXPECT_TRUE(lab.printers[0]->wait_for("job 1: 0 bytes")) << lab.printers[0]->seen;
  // With the entry there, nothing is sent: the printer sees no second connection.
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.1.10:9100"), tcp_identity("tcp://10.77.1.10:9100", true, m1));
  // lan1 is not listed: no probe goes there, and nothing is known.
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.3.7:9100"), tcp_identity("tcp://10.77.3.7:9100", nullptr, nullptr));
  EXPECT_EQ(lab.printers[3]->seen.find("job "), std::string::npos) << "the unlisted interface's printer was probed";
  // Nobody at .99: the probe goes unanswered.
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.1.99:9100"), tcp_identity("tcp://10.77.1.99:9100", false, nullptr));

  // The two printers swap addresses; once the till's entries are gone (as when the link dropped),
  // the check at the old address reads the other printer's MAC. (Their capture printers stay
  // bound to the old addresses, so the probes are refused: still answered by that MAC.)
  ASSERT_TRUE(lab.swap_addresses());
  ASSERT_TRUE(lab.flush_neighbours());
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.1.10:9100"), tcp_identity("tcp://10.77.1.10:9100", false, m2));
  EXPECT_EQ(lab.check("lan0", "tcp://10.77.1.20:9100"), tcp_identity("tcp://10.77.1.20:9100", false, m1));
  EXPECT_EQ(lab.printers[0]->seen.find("job 2:"), std::string::npos) << lab.printers[0]->seen;
}

}  // namespace
