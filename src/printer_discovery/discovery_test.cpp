// Discovery's parts on their own: addresses, subnets, the host list, the neighbour table, the
// records, USB printers from a sysfs tree, and the probes against loopback listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "printer_discovery/discovery.hpp"

using namespace printer_discovery;
namespace fs = std::filesystem;

namespace {

// A literal that does not parse makes value() throw, so a mistyped address fails its test at once
// and is never compared as a zero address.
Ipv4 ip(const char* text) { return parse_ipv4(text).value(); }

// For the tests that are about subnets and hosts and not about the interface setting: it admits
// any name.
InterfaceFilter all() {
  return [](std::string_view) { return true; };
}

TEST(Addresses, ReadAsDottedDecimalOnly) {
  const std::pair<const char*, std::optional<Ipv4>> cases[] = {
      {"192.168.1.9", 0xC0A80109u}, {"0.0.0.0", 0u},          {"255.255.255.255", 0xFFFFFFFFu},
      {"192.168.1", std::nullopt},  {"192.168.1.256", std::nullopt}, {"192.168.01.9", std::nullopt},
      {"printer.local", std::nullopt}, {"", std::nullopt},   {" 10.0.0.1", std::nullopt},
      {"10.0.0.1.5", std::nullopt}, {"::1", std::nullopt},    {"0x0a.0.0.1", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ipv4(text), want) << text;
  EXPECT_EQ(format_ipv4(0xC0A80109u), "192.168.1.9");
  // Blanks around an extra host are trimmed; names, half addresses and loopback texts that do
  // not read as addresses are dropped.
  EXPECT_EQ(parse_extra_hosts({" 192.168.5.40 \t", "printer.local", "127.0.0.1", "10.1", "", "10.0.0.7"}),
            (std::vector<Ipv4>{ip("192.168.5.40"), ip("127.0.0.1"), ip("10.0.0.7")}));
}

TEST(Subnets, PrivateNetworksOfListedRealInterfaces) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> addresses;
    std::vector<std::string> listed;  // the interface setting
    std::vector<std::string> networks;
  };
  const std::vector<Case> cases = {
      {"ethernet beside a WSL adapter",
       {{"eth0", ip("192.168.1.20")}, {"vEthernet (WSL)", ip("172.20.0.1")}},
       {"eth0", "vEthernet (WSL)"},
       {"192.168.1.0/24"}},
      {"link-local only", {{"lo", ip("127.0.0.1")}, {"eth0", ip("169.254.7.9")}}, {"lo", "eth0"}, {"169.254.100.0/24"}},
      {"carrier-grade NAT and public addresses", {{"eth0", ip("100.64.0.5")}, {"eth1", ip("8.8.4.4")}}, {"eth0", "eth1"}, {}},
      {"two adapters on one /24", {{"eth0", ip("10.1.2.3")}, {"wlan0", ip("10.1.2.4")}}, {"eth0", "wlan0"}, {"10.1.2.0/24"}},
      {"the 172.16/12 edges",
       {{"a", ip("172.15.0.1")}, {"b", ip("172.16.0.1")}, {"c", ip("172.31.9.1")}, {"d", ip("172.32.0.1")}},
       {"a", "b", "c", "d"},
       {"172.16.0.0/24", "172.31.9.0/24"}},
      {"virtual names", {{"docker0", ip("172.17.0.1")}, {"veth1", ip("10.9.0.1")}, {"br-1a2b", ip("10.8.0.1")},
                         {"tailscale0", ip("100.100.1.1")}, {"wg0", ip("10.7.0.1")}, {"enp3s0", ip("10.6.0.9")}},
       {"docker0", "veth1", "br-1a2b", "tailscale0", "wg0", "enp3s0"},
       {"10.6.0.0/24"}},
      {"interfaces the setting does not list", {{"eth0", ip("192.168.1.20")}, {"eth1", ip("10.0.0.2")}}, {"eth1"}, {"10.0.0.0/24"}},
      {"nothing listed", {{"eth0", ip("192.168.1.20")}}, {}, {}},
  };
  for (const auto& c : cases) {
    auto listed = c.listed;
    // The name list is captured by value, so the filter does not depend on the row it came from.
    // An empty list admits no name, which is the "nothing listed" row.
    auto subnets = scan_subnets(c.addresses, [listed](std::string_view n) {
      return std::find(listed.begin(), listed.end(), n) != listed.end();
    });
    EXPECT_EQ(format_scanned_networks(subnets), c.networks) << c.what;
  }
  // A down interface is passed over: its probes would leave by another one.
  EXPECT_TRUE(scan_subnets({{"eth0", ip("192.168.1.20"), false}}, all()).empty());
  // The first interface on a prefix wins, and its address is the one left out.
  auto two = scan_subnets({{"eth0", ip("10.1.2.3")}, {"wlan0", ip("10.1.2.4")}}, all());
  // An assertion, not an expectation, because the next lines index the first subnet.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].own, ip("10.1.2.3"));
  EXPECT_EQ(two[0].interface, "eth0");
  // No extra hosts are given, so the route lookup has nothing to answer and may return nullopt.
  // The /24 has 254 host addresses, .1 to .254; leaving out the own .3 gives 253.
  auto hosts = host_list(two, {}, [](Ipv4) { return std::nullopt; }, all());
  EXPECT_EQ(hosts.size(), 253u);
  EXPECT_EQ(std::count_if(hosts.begin(), hosts.end(), [&](const ProbeTarget& t) { return t.ip == ip("10.1.2.3"); }), 0);
  EXPECT_EQ(std::count_if(hosts.begin(), hosts.end(), [&](const ProbeTarget& t) { return t.ip == ip("10.1.2.4"); }), 1);
  EXPECT_EQ(hosts.front(), (ProbeTarget{ip("10.1.2.1"), "eth0"}));
  EXPECT_EQ(hosts.back(), (ProbeTarget{ip("10.1.2.254"), "eth0"}));
  // Link-local: the own address is not in 169.254.100.0/24, so nothing is left out.
  auto ll = scan_subnets({{"eth0", ip("169.254.7.9")}}, all());
  EXPECT_EQ(host_list(ll, {}, [](Ipv4) { return std::nullopt; }, all()).size(), 254u);
}

TEST(Subnets, ExtraHostsGoByListedInterfacesOnly) {
  auto subnets = scan_subnets({{"eth0", ip("192.168.1.20")}}, all());
  RouteLookup route = [](Ipv4 a) -> std::optional<std::string> {
    if ((a >> 8) == (ip("192.168.5.0") >> 8)) return "eth0";
    if ((a >> 8) == (ip("10.3.3.0") >> 8)) return "wlan0";
    return std::nullopt;  // no route
  };
  InterfaceFilter eth0_only = [](std::string_view n) { return n == "eth0"; };
  auto hosts = host_list(subnets,
                         parse_extra_hosts({" 192.168.5.40 ", "printer.local", "127.0.0.1", "0.0.0.0", "192.168.1.7",
                                            "10.3.3.3", "172.16.9.9", "192.168.5.40"}),
                         route, eth0_only);
  ASSERT_EQ(hosts.size(), 253u + 1);
  // Only 192.168.5.40: 192.168.1.7 is in the scan already, 10.3.3.3 would leave by an interface
  // the setting does not list, 172.16.9.9 has no route.
  EXPECT_EQ(hosts.back(), (ProbeTarget{ip("192.168.5.40"), "eth0"}));
}

TEST(Neighbours, TablesOfEitherKind) {
  // The row for .77 has flags 0x0 and a zero MAC: an address that was asked for without an answer,
  // so it must not become an entry. The two rows for .100 settle duplicates: the later MAC wins.
  // Upper-case digits come out in lower case.
  const char* proc =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.9      0x1         0x2         00:11:22:AA:bb:cc     *        eth0\n"
      "192.168.1.77     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.100    0x1         0x2         02:42:ac:11:00:02     *        eth0\n"
      "192.168.1.100    0x1         0x2         02:42:ac:11:00:03     *        eth0\n";
  ArpMap a = parse_arp_table(proc);
  EXPECT_EQ(a, (ArpMap{{ip("192.168.1.9"), "00:11:22:aa:bb:cc"}, {ip("192.168.1.100"), "02:42:ac:11:00:03"}}));
  // The same parser must read this layout: dashes become colons, and the interface and heading
  // lines give no entry. For .60 the first word after the address is no MAC, so the next one that
  // is gets taken. A multicast row is kept, since the table is only looked up by address.
  const char* windows =
      "\r\nInterface: 192.168.1.20 --- 0x7\r\n"
      "  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           a0-b1-c2-d3-e4-f5     dynamic\r\n"
      "  192.168.1.50          00-00-00-00-00-00     invalid\r\n"
      "  192.168.1.60          zz-1-2-3-4-5 01-23-45-67-89-ab static\r\n"
      "  224.0.0.22            01-00-5e-00-00-16     static\r\n";
  EXPECT_EQ(parse_arp_table(windows), (ArpMap{{ip("192.168.1.1"), "a0:b1:c2:d3:e4:f5"},
                                              {ip("192.168.1.60"), "01:23:45:67:89:ab"},
                                              {ip("224.0.0.22"), "01:00:5e:00:00:16"}}));
  EXPECT_TRUE(parse_arp_table("").empty());
}

TEST(Records, InTheCommandsShape) {
  // The second address has no neighbour entry, so its mac must be null, not absent. The comparison
  // is on the dumped text, which also fixes the order of the fields and of the records.
  shell::Json r = network_printer_records({ip("192.168.1.9"), ip("192.168.1.100")}, {{ip("192.168.1.9"), "00:11:22:aa:bb:cc"}});
  EXPECT_EQ(r.dump(),
            R"([{"address":"tcp://192.168.1.9:9100","ip":"192.168.1.9","port":9100,"mac":"00:11:22:aa:bb:cc"},)"
            R"({"address":"tcp://192.168.1.100:9100","ip":"192.168.1.100","port":9100,"mac":null}])");
  // The initialiser stops at the location; the members after it keep their defaults, which show up
  // as null manufacturer and product.
  shell::Json u = usb_printer_records({{"usb:///dev/usb/lp0", "04b8", "0e28", std::nullopt, "pci-0000:00:14.0-usb-0:2:1.0"}});
  EXPECT_EQ(u.dump(),
            R"([{"address":"usb:///dev/usb/lp0","vid":"04b8","pid":"0e28","serial":null,)"
            R"("location":"pci-0000:00:14.0-usb-0:2:1.0","manufacturer":null,"product":null}])");
}

TEST(Usb, SerialsThatIdentifyAPrinter) {
  // Outer blanks are trimmed, then placeholders are refused: fewer than four characters, an
  // ampersand, only zeros and Fs in either case, the word Serial and some counting runs. The last
  // row guards against refusing too much: 1234567890 is accepted although 123456789 and 0123456789
  // are not.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"J7CF012345", "J7CF012345"}, {"  TM-T20-88 ", "TM-T20-88"}, {"", std::nullopt},       {"6&2a4b3c&0&1", std::nullopt},
      {"ABC", std::nullopt},        {"ABCD", "ABCD"},             {"000000000001", std::nullopt}, {"FFFFFFFF", std::nullopt},
      {"0f0F", std::nullopt},       {"Serial", std::nullopt},     {"123456789", std::nullopt}, {"0123456789", std::nullopt},
      {"1234567890", "1234567890"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(usable_serial(in), want) << in;
}

// A sysfs tree shaped like the kernel's: class links into the device folders.
struct FakeSysfs {
  fs::path root;
  FakeSysfs() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tsysfs-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "class" / "usbmisc");
    fs::create_directories(root / "bus" / "pci");
    controller = root / "devices" / "pci0000:00" / "0000:00:14.0";
    fs::create_directories(controller);
    // The link's last component, pci, names the bus the controller sits on, as in the kernel's
    // tree. The locations expected in the tests start with that controller: pci-0000:00:14.0.
    fs::create_directory_symlink(fs::relative(root / "bus" / "pci", controller), controller / "subsystem");
  }
  ~FakeSysfs() { fs::remove_all(root); }
  // Ends the text with a newline, as sysfs attributes do, so the values expected in the tests also
  // show that the reader strips it. The temporary stream closes at the end of the statement, so
  // the file is complete on return.
  static void put(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
  }
  // A USB device at ports ("1.2") on bus 1 with one interface whose usbmisc node is name.
  void add(const std::string& ports, const std::string& node, const std::string& iface_class, const std::string& vid,
           const std::string& pid, std::optional<std::string> serial) {
    // Ports "1.2" give the device folder 1-1.2 and the interface folder 1-1.2:1.0, from which the
    // location ending usb-0:1.2:1.0 is expected. A device behind a hub is put straight under usb1
    // too.
    fs::path dev = controller / "usb1" / ("1-" + ports);
    fs::path iface = dev / ("1-" + ports + ":1.0");
    fs::path n = iface / "usbmisc" / node;
    fs::create_directories(n);
    put(dev / "idVendor", vid);
    put(dev / "idProduct", pid);
    // Without a serial the file is not created at all, which is a different case from a file with
    // a useless serial such as 000000000001; both must end as nullopt.
    if (serial) put(dev / "serial", *serial);
    put(iface / "bInterfaceClass", iface_class);
    // DEVNAME is relative to /dev: usb/lp10 stands for /dev/usb/lp10, the path in the printer's
    // address.
    put(n / "uevent", "MAJOR=180\nMINOR=0\nDEVNAME=usb/" + node);
    // The target is relative to the folder holding the link, as in real sysfs. The node must exist
    // before this line, so that the link leads to a real folder.
    fs::create_directory_symlink(fs::relative(n, root / "class" / "usbmisc"), root / "class" / "usbmisc" / node);
  }
  fs::path controller;
};

TEST(Usb, PrintersFromSysfs) {
  FakeSysfs sys;
  // The nodes are added as lp10, lp2, lp3 and expected as lp2, lp3, lp10: ordered by number, where
  // plain text order would put lp10 first. The vendor id is written 04B8 and expected in lower
  // case, and lp3 with its empty product id is still reported.
  sys.add("2", "lp10", "07", "04B8", "0e28", "J7CF012345");
  sys.add("1.2", "lp2", "07", "0fe6", "811e", "000000000001");
  sys.add("3", "lp3", "07", "1504", "", std::nullopt);
  sys.add("4", "hiddev0", "03", "046d", "c52b", "ABCDEF");  // a HID device shares the class folder
  sys.add("5", "lp4", "03", "046d", "c52c", "ABCDEF");      // not the printer class
  auto found = enumerate_usb_printers(sys.root.string());
  ASSERT_TRUE(found) << found.error();
  const std::vector<UsbPrinter> want = {
      {"usb:///dev/usb/lp2", "0fe6", "811e", std::nullopt, "pci-0000:00:14.0-usb-0:1.2:1.0"},
      {"usb:///dev/usb/lp3", "1504", "", std::nullopt, "pci-0000:00:14.0-usb-0:3:1.0"},
      {"usb:///dev/usb/lp10", "04b8", "0e28", "J7CF012345", "pci-0000:00:14.0-usb-0:2:1.0"},
  };
  EXPECT_EQ(*found, want);

  // No printer class devices at all: an empty list; no sysfs: a failure, which becomes the warning.
  fs::remove_all(sys.root / "class" / "usbmisc");
  auto none = enumerate_usb_printers(sys.root.string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto missing = enumerate_usb_printers((sys.root / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot read"), std::string::npos);
  Options opts;
  opts.sysfs_root = (sys.root / "nothing").string();
  // With every interface refused and no extra hosts, nothing is probed, so the single warning can
  // only come from the USB side.
  opts.allowed = [](std::string_view) { return false; };
  shell::Json r = discover_printers({}, opts);
  ASSERT_EQ(r["warnings"].size(), 1u);
  EXPECT_TRUE(r["warnings"][0].get<std::string>().starts_with("USB scan failed: cannot read ")) << r.dump();
  EXPECT_EQ(r["usb"], shell::Json::array());
}

TEST(Identity, UsbNodeReadFromSysfs) {
  FakeSysfs sys;
  sys.add("2", "lp10", "07", "04B8", "0e28", "J7CF012345");
  sys.add("1.2", "lp2", "07", "0fe6", "811e", std::nullopt);
  Options opts;
  opts.sysfs_root = sys.root.string();
  struct Case {
    std::string address;
    shell::Json want;
  };
  const Case cases[] = {
      {"usb:///dev/usb/lp10",
       {{"address", "usb:///dev/usb/lp10"}, {"kind", "usb"}, {"present", true}, {"vid", "04b8"}, {"pid", "0e28"},
        {"serial", "J7CF012345"}, {"location", "pci-0000:00:14.0-usb-0:2:1.0"}}},
      {"usb:///dev/usb/lp2",
       {{"address", "usb:///dev/usb/lp2"}, {"kind", "usb"}, {"present", true}, {"vid", "0fe6"}, {"pid", "811e"},
        {"serial", nullptr}, {"location", "pci-0000:00:14.0-usb-0:1.2:1.0"}}},
      // unplugged: no node of that name any more
      {"usb:///dev/usb/lp0", {{"address", "usb:///dev/usb/lp0"}, {"kind", "usb"}, {"present", false}}},
      {"lpt1", {{"address", "lpt1"}, {"kind", nullptr}, {"present", nullptr}}},
      {"tcp://10.1.2.3:0", {{"address", "tcp://10.1.2.3:0"}, {"kind", nullptr}, {"present", nullptr}}},
      {"tcp://printer.local:9100", {{"address", "tcp://printer.local:9100"}, {"kind", nullptr}, {"present", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(printer_identity(c.address, opts), c.want) << c.address;
  // Sysfs unreadable: not known, rather than gone.
  opts.sysfs_root = (sys.root / "nothing").string();
  auto r = printer_identity("usb:///dev/usb/lp10", opts);
  // printer_identity sets present to false before it enumerates and replaces it with null when
  // that fails, so a caller can tell "unplugged" from "could not look".
  EXPECT_TRUE(r["present"].is_null()) << r.dump();
  EXPECT_NE(r["error"].get<std::string>().find("cannot read"), std::string::npos);
}

TEST(Identity, LoopbackHasNoNeighbourAndIsNotProbed) {
  // No neighbour entry on loopback, and no probe either: no listed interface leads there.
  setenv("TILL_LAN_INTERFACES", "", 1);
  // Default options are used, so the filter is the one that reads the variable just set. With no
  // name listed the probe is skipped, and present stays null and does not become false.
  auto r = printer_identity("tcp://127.0.0.1:9");
  EXPECT_EQ(r, (shell::Json{{"address", "tcp://127.0.0.1:9"}, {"kind", "tcp"}, {"present", nullptr}, {"mac", nullptr}}));
}

TEST(Discovery, NothingListedScansNothing) {
  Options opts;
  // A root that does not exist keeps the USB printers of the machine running the test out of the
  // result.
  opts.sysfs_root = "/nonexistent-sysfs";
  setenv("TILL_LAN_INTERFACES", "", 1);
  ProbeStats stats;
  shell::Json r = discover_printers({"127.0.0.1", "192.168.77.1", "bad"}, opts, &stats);
  EXPECT_EQ(stats.probes, 0u);  // not even an extra host: no interface is listed
  std::vector<std::string> keys;
  for (auto& [k, _] : r.items()) keys.push_back(k);
  // The expected order is not alphabetical, so this also checks that the result keeps its keys in
  // the order they were put in.
  EXPECT_EQ(keys, (std::vector<std::string>{"network", "usb", "scanned_networks", "direct_cable", "warnings"}));
  EXPECT_EQ(r["network"], shell::Json::array());
  EXPECT_EQ(r["scanned_networks"], shell::Json::array());
  EXPECT_EQ(r["direct_cable"], false);
}

// Loopback listeners on one port at chosen 127.0.0.x addresses. A listener whose accept queue
// is full drops new connection requests: a host that stays silent until the probe gives up.
struct Listener {
  int fd = -1;
  std::vector<int> extra;
  // The port is both input and output. With 0 the kernel picks a free one and getsockname writes
  // it back, so the next listener given the same variable binds the same port on another address.
  Listener(const char* host, std::uint16_t& port, int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << host << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // On Linux a backlog of 0 still lets one connection wait, so a single connect fills the queue.
    // That connect succeeds without an accept, because the kernel completes the handshake itself.
    if (backlog == 0) {
      // Fill the queue: one connection that is never accepted.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      extra.push_back(c);
    }
  }
  ~Listener() {
    for (int c : extra) ::close(c);
    ::close(fd);
  }
};

struct LoopbackLab {
  std::uint16_t port = 0;
  std::unique_ptr<Listener> a, b, silent;
  std::vector<ProbeTarget> targets;
  std::vector<bool> want;
  LoopbackLab() {
    // This one must be made first: it turns port from 0 into the number the other two then share.
    a = std::make_unique<Listener>("127.0.0.2", port);
    b = std::make_unique<Listener>("127.0.0.5", port);
    silent = std::make_unique<Listener>("127.0.0.9", port, 0);
    for (int i = 1; i <= 8; ++i) {
      targets.push_back({ip("127.0.0.1") + static_cast<Ipv4>(i - 1), "lo"});
      want.push_back(i == 2 || i == 5);
    }
    // One silent address is enough for forty probes, as each needs a socket of its own and none of
    // them completes.
    for (int i = 0; i < 40; ++i) {
      targets.push_back({ip("127.0.0.9"), "lo"});
      want.push_back(false);
    }
  }
};

TEST(Probes, RespondersFoundAndTheBoundHolds) {
  LoopbackLab lab;
  // 0 means no bound. The bounded runs take several time-outs: forty silent probes three at a time
  // need about 14 rounds of 100 ms, eight at a time about five. The answers must be the same in
  // all three.
  for (std::size_t bound : {std::size_t{0}, std::size_t{8}, std::size_t{3}}) {
    ProbeOptions o;
    o.port = lab.port;
    o.timeout = std::chrono::milliseconds(100);
    o.max_in_flight = bound;
    ProbeStats st;
    EXPECT_EQ(probe_hosts(lab.targets, o, &st), lab.want) << "bound " << bound;
    // Each target counts once, however long it had to wait for its turn.
    EXPECT_EQ(st.probes, lab.targets.size());
    if (bound) EXPECT_LE(st.peak_in_flight, bound);
    else EXPECT_GE(st.peak_in_flight, 40u);  // every silent probe at once
  }
  // A probe bound to an interface that does not exist is not sent at all.
  ProbeOptions o;
  o.port = lab.port;
  EXPECT_EQ(probe_hosts({{ip("127.0.0.2"), "no-such-if0"}}, o), std::vector<bool>{false});
}

TEST(Probes, ShortOfDescriptorsTheyWaitInsteadOfMissingPrinters) {
  // Built while the usual descriptor limit still holds, since its listeners need sockets too.
  LoopbackLab lab;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor number, which shows where the probes' own descriptors
  // will begin.
  int probe_fd = ::dup(0);
  ASSERT_GE(probe_fd, 0);
  ::close(probe_fd);
  // Room for the epoll set and about ten sockets: far fewer than the probes.
  rlimit tight = saved;
  // The limit is one above the highest number allowed, not a count of open files. If the lowest
  // free number is 9, the limit becomes 21 and leaves 9 to 20, twelve descriptors. Only the soft
  // limit changes, so it can be raised again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(probe_fd + 12);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ProbeOptions o;
  o.port = lab.port;
  o.timeout = std::chrono::milliseconds(100);
  // No bound of its own, so the descriptor limit is the only thing that holds the probes back.
  o.max_in_flight = 0;
  // The responders come last, when every descriptor is held by a silent probe.
  std::vector<ProbeTarget> targets(lab.targets.begin() + 8, lab.targets.end());
  targets.push_back({ip("127.0.0.2"), "lo"});
  targets.push_back({ip("127.0.0.5"), "lo"});
  ProbeStats st;
  // The limit is restored right after this call and before the checks, so that neither they nor
  // later tests run short.
  auto got = probe_hosts(targets, o, &st);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Proves that the shortage really happened; without it the test could pass on a run that never
  // had to wait. The next line shows that each waiting probe was started in the end.
  EXPECT_GT(st.deferred, 0u);
  EXPECT_EQ(st.not_started, 0u);
  EXPECT_TRUE(got[got.size() - 1]);
  EXPECT_TRUE(got[got.size() - 2]);
  // Exactly two: a silent target that was put off must not be reported as a printer either.
  EXPECT_EQ(std::count(got.begin(), got.end(), true), 2);
}

TEST(Probes, DescriptorLimitRaised) {
  rlimit l{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
  // With a hard limit of 1024 or less, the soft limit set below would already be at or above the
  // ceiling.
  if (l.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << l.rlim_max << " leaves nothing to raise";
  rlimit low = l;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_descriptor_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  // The soft limit goes up to the hard one but not past 65536: a hard limit of 4096 gives 4096,
  // one of 1048576 gives 65536.
  EXPECT_EQ(now.rlim_cur, std::min<rlim_t>(l.rlim_max, 65536));
  ::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace
