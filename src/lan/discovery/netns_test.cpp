// mDNS for real, inside network namespaces this test builds: a switch namespace with a bridge,
// and tills on it, each in a namespace of its own with the interface lan0 (10.79.0.N/24). The
// tills are till-mdns-node processes (a hub with the real advertiser, a browser, or both); the
// independent client is the npm multicast-dns package run by node. The same tills show where the
// hub's port can be reached from. Nothing is linked to the machine's interfaces, and every
// namespace is removed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"
#include "testing/netns_lab.hpp"

namespace {

using Json = shell::Json;
using namespace std::chrono_literals;

int run(const std::vector<std::string>& argv) { return netns_lab::run(argv).rc; }

// A program left running that prints one JSON object a line and takes commands on its input.
class Proc {
 public:
  explicit Proc(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = netns_lab::spawn(argv, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Proc() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      // Closing its input asks it to end; it is killed when it does not.
      for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
      if (::kill(pid_, 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(in_, l.data(), l.size());
  }
  // The first line (from the start) that satisfies `pred`; null when none came in time.
  Json wait(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
      for (; checked < lines.size(); ++checked)
        if (pred(lines[checked])) return lines[checked];
      if (out_ < 0) return nullptr;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
        if (left <= 0) return nullptr;
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        continue;
      }
      partial_.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        auto j = Json::parse(partial_.substr(0, nl), nullptr, false);
        partial_.erase(0, nl + 1);
        if (!j.is_discarded()) lines.push_back(std::move(j));
      }
    }
  }
  Json wait_event(const std::string& event) {
    return wait([&](const Json& j) { return j.value("event", "") == event; });
  }
  // Everything seen so far, after reading what is already waiting.
  const std::vector<Json>& seen() {
    wait([](const Json&) { return false; }, 0ms);
    return lines;
  }
  std::vector<Json> lines;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string partial_;
};

constexpr const char* kPrefix = "tmdns";

// The switch and its tills; `node(i)` is the namespace of the till at 10.79.0.i.
class Lab {
 public:
  std::string error;

  explicit Lab(int tills) {
    if (!add_ns("sw") || !ip("sw", {"link", "add", "sw0", "type", "bridge"}) || !ip("sw", {"link", "set", "sw0", "up"})) {
      error = "switch namespace";
      return;
    }
    for (int i = 1; i <= tills; ++i) {
      const std::string n = "n" + std::to_string(i), port = "p" + std::to_string(i);
      if (!add_ns(n) || !ip("sw", {"link", "add", port, "type", "veth", "peer", "name", "lan0", "netns", ns(n)}) ||
          !ip("sw", {"link", "set", port, "master", "sw0"}) || !ip("sw", {"link", "set", port, "up"}) ||
          !ip(n, {"addr", "add", "10.79.0." + std::to_string(i) + "/24", "dev", "lan0"}) || !ip(n, {"link", "set", "lan0", "up"})) {
        error = "till namespace " + n;
        return;
      }
    }
  }
  ~Lab() { procs_.clear(); }

  std::string ns(const std::string& short_name) const { return nets_.name(short_name); }
  std::string node(int i) const { return ns("n" + std::to_string(i)); }

  // Another namespace reached from till `i` over the link `name` (10.79.S.1 <-> 10.79.S.2, or
  // the addresses given).
  bool side_link(int i, const std::string& name, const std::string& till_addr, const std::string& far_addr,
                 const std::string& far_ns) {
    return add_ns(far_ns) && ip("n" + std::to_string(i), {"link", "add", name, "type", "veth", "peer", "name", "eth0", "netns", ns(far_ns)}) &&
           ip("n" + std::to_string(i), {"addr", "add", till_addr, "dev", name}) && ip("n" + std::to_string(i), {"link", "set", name, "up"}) &&
           ip(far_ns, {"addr", "add", far_addr, "dev", "eth0"}) && ip(far_ns, {"link", "set", "eth0", "up"});
  }

  // The till's hub listens where a shop's would: TILL_LAN_BIND (which tests set around them) is
  // dropped unless `env` sets it.
  Proc& start(const std::string& in_ns, const std::string& interfaces, std::vector<std::string> argv,
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> prefix = {"ip", "netns", "exec", in_ns, "env", "-u", "TILL_LAN_BIND", "TILL_LAN_INTERFACES=" + interfaces};
    prefix.insert(prefix.end(), env.begin(), env.end());
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    procs_.push_back(std::make_unique<Proc>(argv));
    return *procs_.back();
  }
  Proc& hub(int i, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {MDNS_NODE_BIN, "hub"});
    return start(node(i), "lan0", args);
  }
  Proc& client(const std::string& in_ns, const std::string& mode, const std::string& addr, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"node", MDNS_CLIENT_JS, mode, "--interface", addr});
    return start(in_ns, "", args);
  }

 private:
  netns_lab::Namespaces nets_{kPrefix};
  std::vector<std::unique_ptr<Proc>> procs_;

  bool add_ns(const std::string& n) { return nets_.add(n); }
  bool ip(const std::string& n, std::vector<std::string> args) { return netns_lab::Namespaces::ip(ns(n), std::move(args)); }
};

// TXT properties have no order: compare them as sorted maps.
nlohmann::json sorted(const Json& j) { return nlohmann::json::parse(j.dump()); }

bool can_run() { return netns_lab::can_build_namespaces(); }

std::function<bool(const Json&)> resolved_sid(const std::string& sid) {
  return [sid](const Json& j) {
    return j.value("event", "") == "resolved" && j["txt"].is_object() && j["txt"].value("sid", "") == sid;
  };
}

std::function<bool(const Json&)> removed(const std::string& full_name) {
  return [full_name](const Json& j) { return j.value("event", "") == "removed" && j.value("full_name", "") == full_name; };
}

std::string instance_of(const std::string& branch, const std::string& sid) {
  return branch + " (" + sid.substr(0, 8) + ")._kavrelpos._tcp.local.";
}

TEST(MdnsNamespaces, ThreeHubsFindEachOtherSeeTheirTxtAndSeeOneLeave) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab(3);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  Proc* hubs[] = {&lab.hub(1, {"--browse", "--no-tls"}), &lab.hub(2, {"--browse", "--branch-id", "b-7"}),
                  &lab.hub(3, {"--browse"})};
  std::string sid[3];
  int port[3];
  for (int i = 0; i < 3; ++i) {
    auto h = hubs[i]->wait_event("hub");
    ASSERT_TRUE(h.is_object()) << "hub " << i + 1 << " did not start";
    sid[i] = h["server_id"];
    port[i] = h["port"];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i == j) continue;
      auto seen = hubs[i]->wait(resolved_sid(sid[j]));
      ASSERT_TRUE(seen.is_object()) << "hub " << i + 1 << " never saw hub " << j + 1;
      EXPECT_EQ(seen["full_name"], instance_of("Cashier", sid[j]));
      EXPECT_EQ(seen["ipv4"], Json::array({"10.79.0." + std::to_string(j + 1)}));
      EXPECT_EQ(seen["port"], port[j]);
      Json txt = {{"bn", "Cashier"}, {"sid", sid[j]}, {"tls", j == 0 ? "0" : "1"}, {"v", "2"}};
      if (j == 1) txt["bid"] = "b-7";
      EXPECT_EQ(sorted(seen["txt"]), sorted(txt)) << "as hub " << i + 1 << " saw it";
    }

  // Hub 3 stops: the others drop it on its goodbye.
  hubs[2]->send("quit");
  ASSERT_TRUE(hubs[2]->wait_event("bye").is_object());
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(hubs[i]->wait(removed(instance_of("Cashier", sid[2]))).is_object()) << i + 1;

  // A branch change re-advertises: the old name goes, the new one carries the branch id.
  hubs[0]->send("publish Bar 2\tb-9");
  auto renamed = hubs[1]->wait([&](const Json& j) {
    return resolved_sid(sid[0])(j) && j["full_name"] == instance_of("Bar 2", sid[0]);
  });
  ASSERT_TRUE(renamed.is_object());
  EXPECT_EQ(renamed["txt"]["bn"], "Bar 2");
  EXPECT_EQ(renamed["txt"]["bid"], "b-9");
  EXPECT_TRUE(hubs[1]->wait(removed(instance_of("Cashier", sid[0]))).is_object());
}

// A branch named in Ethiopic script, 40 letters (120 bytes), is longer than a DNS label: the
// instance keeps the letters that fit with the server id's part, `bn` the whole name, and a
// peer till and an independent client both find it.
TEST(MdnsNamespaces, ALongEthiopicBranchNameIsAdvertisedCutAndBrowsed) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  const bool with_node = run({"node", "--version"}) == 0;
  Lab lab(3);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  const std::string name = "ሀሁሂሃሄህሆሇለሉሊላሌልሎሏሐሑሒሓሔሕሖሗመሙሚማሜምሞሟሠሡሢሣሤሥሦሧ";
  ASSERT_EQ(name.size(), 120u);
  auto& peer = lab.hub(2, {"--browse"});
  Proc* theirs = with_node ? &lab.client(lab.node(3), "browse", "10.79.0.3") : nullptr;
  if (theirs) {
    ASSERT_TRUE(theirs->wait_event("ready").is_object());
  }
  auto& hub = lab.hub(1);
  auto h = hub.wait_event("hub");
  ASSERT_TRUE(h.is_object());
  const std::string sid = h["server_id"];
  hub.send("publish " + name + "\tb-4");
  // The first 15 letters: with " (" + 8 + ")" they fill 56 bytes of the label.
  const std::string full_name = instance_of(name.substr(0, 45), sid);
  auto as_cut = [&](const Json& j) { return resolved_sid(sid)(j) && j["full_name"] == full_name; };
  auto seen = peer.wait(as_cut);
  ASSERT_TRUE(seen.is_object()) << "the peer till never found the till under its cut name";
  EXPECT_EQ(seen["ipv4"], Json::array({"10.79.0.1"}));
  EXPECT_EQ(seen["txt"]["bn"], name);
  EXPECT_EQ(seen["txt"]["bid"], "b-4");
  if (theirs) {
    auto other = theirs->wait(as_cut);
    ASSERT_TRUE(other.is_object()) << "multicast-dns never resolved the cut name";
    EXPECT_EQ(other["txt"]["bn"], name);
  }
}

TEST(MdnsNamespaces, TwoHubsWithTheSameNamesEndUpWithTwo) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab(3);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  auto& peer = lab.start(lab.node(3), "lan0", {MDNS_NODE_BIN, "browse"});
  // Server ids that share their first 8 characters: the same instance and host names.
  const std::string a = "aaaabbbb0000000000000001", b = "aaaabbbb0000000000000002";
  auto& one = lab.hub(1, {"--server-id", a});
  auto& two = lab.hub(2, {"--server-id", b});
  ASSERT_TRUE(one.wait_event("hub").is_object());
  ASSERT_TRUE(two.wait_event("hub").is_object());
  auto seen_a = peer.wait(resolved_sid(a));
  auto seen_b = peer.wait(resolved_sid(b));
  ASSERT_TRUE(seen_a.is_object() && seen_b.is_object());
  std::set<std::string> names = {seen_a["full_name"], seen_b["full_name"]};
  EXPECT_EQ(names, (std::set<std::string>{"Cashier (aaaabbbb)._kavrelpos._tcp.local.",
                                          "Cashier (aaaabbbb) (2)._kavrelpos._tcp.local."}));
  EXPECT_NE(seen_a["ipv4"], seen_b["ipv4"]);
}

TEST(MdnsNamespaces, AnAddressChangeIsAdvertisedAgain) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab(2);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  auto& peer = lab.start(lab.node(2), "lan0", {MDNS_NODE_BIN, "browse", "--link-check-ms", "200"});
  auto& hub = lab.hub(1, {"--link-check-ms", "200"});
  auto h = hub.wait_event("hub");
  ASSERT_TRUE(h.is_object());
  const std::string sid = h["server_id"];
  auto with = [&](const Json& addrs) {
    return [=](const Json& j) { return resolved_sid(sid)(j) && j["ipv4"] == addrs; };
  };
  ASSERT_TRUE(peer.wait(with(Json::array({"10.79.0.1"}))).is_object());
  // A second address, then the first one gone: the peer follows both without a restart. (The
  // second stays when the first goes only if the kernel promotes it.)
  ASSERT_EQ(run({"ip", "netns", "exec", lab.node(1), "sysctl", "-qw", "net.ipv4.conf.lan0.promote_secondaries=1"}), 0);
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "addr", "add", "10.79.0.11/24", "dev", "lan0"}), 0);
  EXPECT_TRUE(peer.wait(with(Json::array({"10.79.0.1", "10.79.0.11"}))).is_object());
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "addr", "del", "10.79.0.1/24", "dev", "lan0"}), 0);
  EXPECT_TRUE(peer.wait(with(Json::array({"10.79.0.11"}))).is_object());
}

TEST(MdnsNamespaces, AnIndependentClientSeesUsAndWeSeeIt) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  if (run({"node", "--version"}) != 0) GTEST_SKIP() << "node is not installed";
  Lab lab(2);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  auto& theirs = lab.client(lab.node(2), "browse", "10.79.0.2");
  ASSERT_TRUE(theirs.wait_event("ready").is_object());
  // Port 5353 already held on the hub's side, as a system responder would (SO_REUSEADDR only).
  auto& system_responder = lab.client(lab.node(1), "browse", "10.79.0.1");
  ASSERT_TRUE(system_responder.wait_event("ready").is_object());
  auto& hub = lab.hub(1, {"--branch-id", "b-1"});
  auto h = hub.wait_event("hub");
  ASSERT_TRUE(h.is_object());
  const std::string sid = h["server_id"];
  auto seen = theirs.wait(resolved_sid(sid));
  ASSERT_TRUE(seen.is_object()) << "multicast-dns never resolved the hub";
  EXPECT_EQ(seen["full_name"], instance_of("Cashier", sid));
  EXPECT_EQ(seen["host"], "kavrel-cashier-" + sid.substr(0, 8) + ".local");
  EXPECT_EQ(seen["port"], h["port"]);
  EXPECT_EQ(seen["ipv4"], Json::array({"10.79.0.1"}));
  EXPECT_EQ(sorted(seen["txt"]), sorted(Json{{"v", "2"}, {"sid", sid}, {"bn", "Cashier"}, {"tls", "1"}, {"bid", "b-1"}}));
  EXPECT_TRUE(system_responder.wait(resolved_sid(sid)).is_object()) << "the responder beside ours heard nothing";

  // Their advertisement, seen by our browser.
  auto& ours = lab.start(lab.node(1), "lan0", {MDNS_NODE_BIN, "browse"});
  auto& phone = lab.client(lab.node(2), "advertise", "10.79.0.2",
                           {"--name", "Other Till", "--host", "other-till.local", "--port", "8443", "--txt", "v=2,sid=abc123,bn=Bar"});
  ASSERT_TRUE(phone.wait_event("ready").is_object());
  auto other = ours.wait(resolved_sid("abc123"));
  ASSERT_TRUE(other.is_object()) << "our browser never resolved the multicast-dns advertisement";
  EXPECT_EQ(other["full_name"], "Other Till._kavrelpos._tcp.local.");
  EXPECT_EQ(other["port"], 8443);
  EXPECT_EQ(other["ipv4"], Json::array({"10.79.0.2"}));
  EXPECT_EQ(sorted(other["txt"]), sorted(Json{{"bn", "Bar"}, {"sid", "abc123"}, {"v", "2"}}));
  phone.send("quit");
  EXPECT_TRUE(ours.wait(removed("Other Till._kavrelpos._tcp.local.")).is_object());

  // Our goodbye, heard by them.
  hub.send("quit");
  EXPECT_TRUE(theirs.wait(removed(instance_of("Cashier", sid))).is_object());
}

TEST(MdnsNamespaces, OnlyListedLanInterfacesHearAnything) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  if (run({"node", "--version"}) != 0) GTEST_SKIP() << "node is not installed";
  Lab lab(2);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  // lan1 is not in the setting; lan2 is, but its address is not a private LAN address.
  ASSERT_TRUE(lab.side_link(1, "lan1", "10.79.1.1/24", "10.79.1.2/24", "x1"));
  ASSERT_TRUE(lab.side_link(1, "lan2", "100.64.0.1/24", "100.64.0.2/24", "x2"));
  auto& on_lan0 = lab.client(lab.node(2), "listen", "10.79.0.2");
  auto& on_lan1 = lab.client(lab.ns("x1"), "listen", "10.79.1.2");
  auto& on_lan2 = lab.client(lab.ns("x2"), "listen", "100.64.0.2");
  for (auto* c : {&on_lan0, &on_lan1, &on_lan2}) ASSERT_TRUE(c->wait_event("ready").is_object());

  auto& hub = lab.start(lab.node(1), "lan0,lan2", {MDNS_NODE_BIN, "hub", "--browse"});
  auto h = hub.wait_event("hub");
  ASSERT_TRUE(h.is_object());
  const std::string name = instance_of("Cashier", h["server_id"]);
  const std::string bare = name.substr(0, name.size() - 1);
  auto from_hub = [&](const std::string& addr, bool goodbye) {
    return [=](const Json& j) {
      if (j.value("event", "") != "packet" || j.value("from", "") != addr || j.value("type", "") != "response") return false;
      for (const auto& n : j["names"])
        if (n == bare) return !goodbye || j.value("goodbye", false);
      return false;
    };
  };
  // The announcement, an answer to the listener's queries, then the goodbye: all on lan0.
  ASSERT_TRUE(on_lan0.wait(from_hub("10.79.0.1", false)).is_object());
  hub.send("quit");
  ASSERT_TRUE(hub.wait_event("bye").is_object());
  ASSERT_TRUE(on_lan0.wait(from_hub("10.79.0.1", true)).is_object());
  // Everything the hub sent went out on every interface it uses at once; the others got none.
  for (auto [c, addr] : {std::pair{&on_lan1, "10.79.1.1"}, std::pair{&on_lan2, "100.64.0.1"}})
    for (const auto& j : c->seen()) EXPECT_NE(j.value("from", ""), addr) << j.dump();
}

// GET /v1/health over plain HTTP from inside the namespace `ns`; true on a 200.
bool health_from(const std::string& ns, const std::string& addr, int port) {
  bool ok = false;
  std::thread([&] {
    // The namespace of this thread only; the socket stays in it.
    int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) return;
    const bool entered = ::setns(nsfd, CLONE_NEWNET) == 0;
    ::close(nsfd);
    if (!entered) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string req = "GET /v1/health HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n";
      std::string got;
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
      }
      ok = got.rfind("HTTP/1.1 200", 0) == 0;
    }
    ::close(fd);
  }).join();
  return ok;
}

// The hub listens on the allowed interfaces' addresses only, on loopback when none is allowed,
// and on TILL_LAN_BIND when that is set.
TEST(HubNamespaces, TheHubListensOnlyWhereItIsAllowed) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  struct Case {
    const char* name;
    std::string interfaces;
    std::vector<std::string> env;
    bool loopback, lan0, lan1;
  };
  const std::vector<Case> cases = {
      {"lan0 allowed", "lan0", {}, false, true, false},
      {"none allowed", "", {}, true, false, false},
      {"TILL_LAN_BIND wins", "lan0", {"TILL_LAN_BIND=0.0.0.0"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lab lab(2);
    ASSERT_TRUE(lab.error.empty()) << lab.error;
    // lan1: a second private network on the hub's till, reached from x1 (10.79.1.2).
    ASSERT_TRUE(lab.side_link(1, "lan1", "10.79.1.1/24", "10.79.1.2/24", "x1"));
    auto& hub = lab.start(lab.node(1), c.interfaces, {MDNS_NODE_BIN, "hub", "--no-tls"}, c.env);
    auto h = hub.wait_event("hub");
    ASSERT_TRUE(h.is_object());
    const int port = h["port"];
    ASSERT_GT(port, 0);
    EXPECT_EQ(health_from(lab.node(1), "127.0.0.1", port), c.loopback) << "loopback";
    EXPECT_EQ(health_from(lab.node(2), "10.79.0.1", port), c.lan0) << "from lan0";
    EXPECT_EQ(health_from(lab.ns("x1"), "10.79.1.1", port), c.lan1) << "from lan1";
  }
}

// The hub follows its addresses without a restart: the allowed interface coming up after the
// start, an address added to it, its first address gone.
TEST(HubNamespaces, TheHubFollowsItsAddresses) {
  if (!can_run()) GTEST_SKIP() << "needs root and the ip tool to build network namespaces";
  Lab lab(2);
  ASSERT_TRUE(lab.error.empty()) << lab.error;
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "link", "set", "lan0", "down"}), 0);
  auto& hub = lab.start(lab.node(1), "lan0", {MDNS_NODE_BIN, "hub", "--no-tls", "--link-check-ms", "200"});
  auto h = hub.wait_event("hub");
  ASSERT_TRUE(h.is_object());
  const int port = h["port"];
  auto eventually = [](const std::function<bool()>& f) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (f()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return f();
  };
  EXPECT_TRUE(health_from(lab.node(1), "127.0.0.1", port)) << "no allowed interface is up: loopback";
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "link", "set", "lan0", "up"}), 0);
  EXPECT_TRUE(eventually([&] { return health_from(lab.node(2), "10.79.0.1", port); }));
  EXPECT_TRUE(eventually([&] { return !health_from(lab.node(1), "127.0.0.1", port); })) << "loopback is let go";
  ASSERT_EQ(run({"ip", "netns", "exec", lab.node(1), "sysctl", "-qw", "net.ipv4.conf.lan0.promote_secondaries=1"}), 0);
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "addr", "add", "10.79.0.11/24", "dev", "lan0"}), 0);
  EXPECT_TRUE(eventually([&] { return health_from(lab.node(2), "10.79.0.11", port); }));
  ASSERT_EQ(run({"ip", "-n", lab.node(1), "addr", "del", "10.79.0.1/24", "dev", "lan0"}), 0);
  std::this_thread::sleep_for(1s);  // a few looks at the addresses
  EXPECT_TRUE(health_from(lab.node(2), "10.79.0.11", port));
}

}  // namespace
