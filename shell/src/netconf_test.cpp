/*
 * Checks how interface lists are parsed and which source decides what is allowed. The second test
 * walks a table, and because the variables and the stored choice outlive a case, each case writes
 * all three before asking.
 */
#include "shell/netconf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using shell::net::lan_interface_allowed;
using shell::net::parse_interface_list;

TEST(LanInterfaces, ParsesLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_interface_list(""), V{});
  EXPECT_EQ(parse_interface_list(" , ,"), V{});
  EXPECT_EQ(parse_interface_list("eth0"), V{"eth0"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(parse_interface_list(" eth0 ,veth-a,eth0,"), (V{"eth0", "veth-a"}));
}

// Who decides: either variable set (empty included) fixes the list, else the choice, else none.
TEST(LanInterfaces, EnvironmentOverridesTheChoice) {
  struct Case {
    const char* name;
    const char* interfaces;  // null: unset
    const char* bind;
    // nullopt means nobody chose and an empty vector means none were chosen; both allow nothing.
    std::optional<std::vector<std::string>> chosen;
    bool fixed;
    bool eth0, wlan0;
  };
  const std::vector<Case> cases = {
      {"nothing chosen, nothing set", nullptr, nullptr, std::nullopt, false, false, false},
      {"chosen", nullptr, nullptr, std::vector<std::string>{"wlan0"}, false, false, true},
      {"chosen none", nullptr, nullptr, std::vector<std::string>{}, false, false, false},
      {"empty variable wins", "", nullptr, std::vector<std::string>{"wlan0"}, true, false, false},
      {"variable wins", "eth0", nullptr, std::vector<std::string>{"wlan0"}, true, true, false},
      {"bind alone fixes it", nullptr, "127.0.0.1", std::vector<std::string>{"wlan0"}, true, false, false},
      {"empty bind fixes it too", nullptr, "", std::vector<std::string>{"wlan0"}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The final 1 overwrites what the previous case left behind.
    if (c.interfaces) setenv("TILL_LAN_INTERFACES", c.interfaces, 1);
    else unsetenv("TILL_LAN_INTERFACES");
    if (c.bind) setenv("TILL_LAN_BIND", c.bind, 1);
    else unsetenv("TILL_LAN_BIND");
    shell::net::set_chosen_interfaces(c.chosen);
    EXPECT_EQ(shell::net::fixed_by_environment(), c.fixed);
    EXPECT_EQ(lan_interface_allowed("eth0"), c.eth0);
    EXPECT_EQ(lan_interface_allowed("wlan0"), c.wlan0);
    // No case lists lo, so it is refused throughout, even when the bind address is 127.0.0.1.
    EXPECT_FALSE(lan_interface_allowed("lo"));
  }
  unsetenv("TILL_LAN_BIND");
  // Ends with the variable set but empty, so the list stays fixed and empty for whatever runs next
  // in this process.
  setenv("TILL_LAN_INTERFACES", "", 1);
  shell::net::set_chosen_interfaces(std::nullopt);
}
