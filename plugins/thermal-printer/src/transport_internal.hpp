#pragma once
// What the transports share between their sources and tests; not the plugin's interface.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace thermal_printer {

std::string unreachable(const std::string& text);
std::string limit_text(std::chrono::milliseconds limit);  // "15 s", "1.5 s", "250 ms"

shell::Result<void> send_usb(const std::string& path, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);

// Whether sysfs (under root, normally "/sys") reports the character device rdev as a printer:
// a USB printer interface's "lpN" node, or a parallel port printer.
bool sysfs_reports_printer(dev_t rdev, const std::string& sysfs_root);

// A valid spooler queue name: nothing that would change the request's path (no "/", "\\", "?",
// "#", "@", quotes, blanks or control characters), at most 127 bytes.
bool valid_queue_name(std::string_view name);

// Test seams. Nothing in the till calls these, and no setting, argument or environment variable
// reaches them: tests use them to stand a FIFO or a pseudo-terminal in for a printer, or to point
// the device check at a sysfs tree of their own.
namespace usb_testing {
void accept_stand_in(const std::string& path);  // by identity (device and inode), while it lasts
void clear_stand_ins();
void set_sysfs_root(std::string root);  // "" restores "/sys"
}  // namespace usb_testing

}  // namespace thermal_printer
