// USB printers from sysfs: the printer class driver's nodes (class usbmisc, lpN) on interfaces of
// class 07, described from their interface and device folders. Read directly, as udevd may be
// absent; its database would add nothing the folders do not hold.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "printer_discovery/discovery.hpp"

namespace printer_discovery {

namespace fs = std::filesystem;

namespace {

std::string read_attr(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::string line;
  std::getline(in, line);
  return line;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string lower4(std::string s) {
  s = trim(s);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.substr(0, 4);
}

// lpN -> N, or -1 for another name.
long lp_number(const std::string& name) {
  if (name.size() < 3 || !name.starts_with("lp")) return -1;
  if (!std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  return std::stol(name.substr(2));
}

bool is_bus_root(const std::string& name) {
  return name.size() > 3 && name.starts_with("usb") &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The way udev names a port path: the host controller's own path, then the chain of hub ports and
// the interface, e.g. "pci-0000:00:14.0-usb-0:1.2:1.0". The bus and device numbers (and the lpN
// of the node) change on replug or reboot; this does not while the printer keeps its socket.
std::string port_path(const fs::path& interface_dir) {
  const std::string name = interface_dir.filename().string();  // "1-1.2:1.0"
  auto dash = name.find('-');
  fs::path bus;
  for (fs::path p = interface_dir.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
    if (is_bus_root(p.filename().string())) {
      bus = p;
      break;
    }
  if (dash == std::string::npos || bus.empty()) return name;
  const fs::path controller = bus.parent_path();
  std::error_code ec;
  std::string subsystem = fs::canonical(controller / "subsystem", ec).filename().string();
  std::string prefix = ec || subsystem.empty() ? "" : subsystem + "-";
  return prefix + controller.filename().string() + "-usb-0:" + name.substr(dash + 1);
}

}  // namespace

std::optional<std::string> usable_serial(std::string_view candidate) {
  std::string s = trim(candidate);
  if (s.empty() || s.find('&') != std::string::npos || s.size() <= 3) return std::nullopt;
  if (s.find_first_not_of("0fF") == std::string::npos) return std::nullopt;
  std::string l = s;
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* p : {"serial", "123456789", "0123456789", "000000000001"})
    if (l == p) return std::nullopt;
  return s;
}

shell::Result<std::vector<UsbPrinter>> enumerate_usb_printers(const std::string& sysfs_root) {
  std::error_code ec;
  const fs::path classes = fs::path(sysfs_root) / "class";
  if (!fs::is_directory(classes, ec)) return shell::err("cannot read " + classes.string() + ": " + (ec ? ec.message() : "not a folder"));
  std::vector<UsbPrinter> out;
  const fs::path usbmisc = classes / "usbmisc";
  if (!fs::exists(usbmisc, ec)) return out;  // the printer class driver has no devices

  std::vector<std::pair<long, fs::path>> nodes;
  fs::directory_iterator it(usbmisc, ec), end;
  if (ec) return shell::err("cannot read " + usbmisc.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return shell::err("cannot read " + usbmisc.string() + ": " + ec.message());
    long n = lp_number(it->path().filename().string());
    if (n >= 0) nodes.emplace_back(n, it->path());
  }
  std::sort(nodes.begin(), nodes.end());

  for (const auto& [n, link] : nodes) {
    std::error_code e;
    const fs::path node = fs::canonical(link, e);  // .../1-1.2:1.0/usbmisc/lp0
    if (e) continue;                                // unplugged while we looked
    const fs::path interface_dir = node.parent_path().parent_path();
    if (trim(read_attr(interface_dir / "bInterfaceClass")) != "07") continue;
    const fs::path device_dir = interface_dir.parent_path();

    std::string devname;
    std::ifstream uevent(node / "uevent");
    for (std::string line; std::getline(uevent, line);)
      if (line.starts_with("DEVNAME=")) devname = trim(line.substr(8));
    if (devname.empty() || devname.find("..") != std::string::npos) devname = "usb/" + node.filename().string();

    UsbPrinter p;
    p.address = "usb:///dev/" + devname;
    p.vid = lower4(read_attr(device_dir / "idVendor"));
    p.pid = lower4(read_attr(device_dir / "idProduct"));
    p.serial = usable_serial(read_attr(device_dir / "serial"));
    p.location = port_path(interface_dir);
    out.push_back(std::move(p));
  }
  return out;
}

shell::Json usb_printer_records(const std::vector<UsbPrinter>& printers) {
  shell::Json out = shell::Json::array();
  auto opt = [](const std::optional<std::string>& v) { return v ? shell::Json(*v) : shell::Json(nullptr); };
  for (const auto& p : printers) {
    shell::Json r;
    r["address"] = p.address;
    r["vid"] = p.vid;
    r["pid"] = p.pid;
    r["serial"] = opt(p.serial);
    r["location"] = opt(p.location);
    r["manufacturer"] = nullptr;
    r["product"] = nullptr;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace printer_discovery
