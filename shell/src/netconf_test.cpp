#include "shell/netconf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using shell::net::lan_interface_allowed;
using shell::net::parse_interface_list;

TEST(LanInterfaces, ParsesListsAndDefaultsToNone) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_interface_list(""), V{});
  EXPECT_EQ(parse_interface_list(" , ,"), V{});
  EXPECT_EQ(parse_interface_list("eth0"), V{"eth0"});
  EXPECT_EQ(parse_interface_list(" eth0 ,veth-a,eth0,"), (V{"eth0", "veth-a"}));

  unsetenv("TILL_LAN_INTERFACES");
  EXPECT_FALSE(lan_interface_allowed("eth0"));
  EXPECT_FALSE(lan_interface_allowed("lo"));
  setenv("TILL_LAN_INTERFACES", "veth-till1", 1);
  EXPECT_TRUE(lan_interface_allowed("veth-till1"));
  EXPECT_FALSE(lan_interface_allowed("eth0"));
  unsetenv("TILL_LAN_INTERFACES");
}
