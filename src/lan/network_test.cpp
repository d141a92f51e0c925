// The shop's network setting: what may be chosen, how the choice is kept, and that a hub started
// on its folder takes it up. (Choosing for real, over namespaces, is in discovery/netns_test.cpp.)
#include "lan/network.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/netconf.hpp"

namespace {

using lan::InterfaceAddress;
namespace fs = std::filesystem;

// Builds an IPv4 interface record with a /24 mask. The parsed address is dereferenced without a
// check, so addr must be a valid dotted address.
InterfaceAddress v4(const std::string& name, const std::string& addr, bool up = true) {
  InterfaceAddress a;
  a.name = name;
  a.is_ipv4 = true;
  a.ipv4 = *lan::parse_dotted(addr);
  a.netmask = 0xffffff00u;
  a.index = 2;
  a.up = up;
  return a;
}

// Leaves is_ipv4 unset, so an interface listed only this way has no IPv4 address to offer. The
// eth1 case below depends on that.
InterfaceAddress v6(const std::string& name) {
  InterfaceAddress a;
  a.name = name;
  a.index = 3;
  return a;
}

// One computer for all the cases. wlan0 appears twice, with .10 ahead of .9, so that grouping by
// name and sorting of addresses both show. eth0 is down but still eligible.
const std::vector<InterfaceAddress> kMachine = {
    v4("lo", "127.0.0.1"),          v4("wlan0", "192.168.1.10"), v4("wlan0", "192.168.1.9"), v4("eth0", "10.0.0.5", false),
    v4("docker0", "172.17.0.1"),    v4("ppp0", "100.64.3.2"),    v6("eth1"),
};

TEST(ShopNetwork, ListsInterfacesWithPrivateAddressesOnly) {
  auto list = lan::shop_interfaces(kMachine);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "eth0");
  EXPECT_FALSE(list[0].up);
  EXPECT_EQ(list[1].name, "wlan0");
  EXPECT_EQ(list[1].addresses, (std::vector<std::string>{"192.168.1.9", "192.168.1.10"}));
}

TEST(ShopNetwork, ChoicesAreCheckedWithAReason) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> names;  // empty with a reason: refused
    std::string reason;
  };
  // Names are trimmed, blanks skipped and repeats dropped in order of first mention: " wlan0 ",
  // eth0, wlan0 gives wlan0, eth0. An empty list is a valid choice of nothing, while one bad entry
  // refuses the whole list.
  const std::vector<Case> cases = {
      {{"wlan0"}, {"wlan0"}, ""},
      {{" wlan0 ", "eth0", "wlan0"}, {"wlan0", "eth0"}, ""},
      {{"192.168.1.9"}, {"wlan0"}, ""},
      {{}, {}, ""},
      {{"", " "}, {}, ""},
      {{"eth7"}, {}, "No network interface named \"eth7\" on this computer"},
      {{"docker0"}, {}, "\"docker0\" is a virtual adapter"},
      {{"ppp0"}, {}, "\"ppp0\" has no private address (100.64.3.2)"},
      {{"eth1"}, {}, "\"eth1\" has no IPv4 address yet"},
      {{"lo"}, {}, "\"lo\" has no private address (127.0.0.1)"},
      {{"8.8.8.8"}, {}, "8.8.8.8 is a public address"},
      {{"127.0.0.1"}, {}, "127.0.0.1 is this computer's own loopback address"},
      {{"192.168.7.7"}, {}, "No network interface of this computer has the address 192.168.7.7"},
      {{"wlan0", "eth7"}, {}, "No network interface named \"eth7\""},
      {{std::string(200, 'x')}, {}, "is not a network interface of this computer"},
  };
  for (const auto& c : cases) {
    std::string label;
    // Cut to 20 characters so that the 200-character name does not flood the trace.
    for (const auto& e : c.entries) label += "[" + e.substr(0, 20) + "]";
    SCOPED_TRACE(label);
    auto r = lan::resolve_network_choice(c.entries, kMachine);
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.names);
    } else {
      ASSERT_FALSE(r);
      // The reason need only occur somewhere in the error, so a row may give just part of the
      // text.
      EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    }
  }
}

TEST(ShopNetwork, TheFileIsReadStrictly) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("network-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* text;  // null: no file
    std::optional<std::vector<std::string>> choice;
  };
  // An empty array is a choice of no interfaces and must stay distinct from nullopt, which means
  // no choice was read.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt},
      {R"({"interfaces": ["wlan0"]})", std::vector<std::string>{"wlan0"}},
      {R"({"interfaces": []})", std::vector<std::string>{}},
      {R"({"interfaces": ["a", "a", "b"], "other": 1})", std::vector<std::string>{"a", "b"}},
      {R"({"interfaces": "wlan0"})", std::nullopt},
      {R"({"interfaces": [7]})", std::nullopt},
      {R"({"interfaces": [""]})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Removed before each row, or the row without a file would read what an earlier run of the
    // loop left.
    fs::remove(dir / lan::kNetworkFile);
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    if (c.text) std::ofstream(dir / lan::kNetworkFile) << c.text;
    EXPECT_EQ(lan::read_network_choice(dir), c.choice);
    lan::load_network_choice(dir);
    // A rejected file must also clear the setting: the row after the one that yields a and b
    // expects nullopt.
    EXPECT_EQ(shell::net::chosen_interfaces(), c.choice);
  }
  fs::remove_all(dir);
  // The setting belongs to the process, so it is put back for the tests that follow.
  shell::net::set_chosen_interfaces(std::nullopt);
}

TEST(ShopNetwork, ReachableAddressesLeaveOutLoopback) {
  EXPECT_EQ(lan::reachable_addresses({"127.0.0.1"}), std::vector<std::string>{});
  EXPECT_FALSE(lan::serves_shop_network(lan::reachable_addresses({"127.0.0.1"})));
  EXPECT_EQ(lan::reachable_addresses({"192.168.1.10", "10.0.0.5", "127.0.0.1"}),
            (std::vector<std::string>{"10.0.0.5", "192.168.1.10"}));
  EXPECT_TRUE(lan::serves_shop_network({"192.168.1.10"}));
  EXPECT_FALSE(lan::serves_shop_network({"100.64.3.2"}));
}

}  // namespace
