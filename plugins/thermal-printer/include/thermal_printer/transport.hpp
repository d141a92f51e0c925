#pragma once
// Delivering finished bytes to a printer, and the printers the system knows.
// "tcp://host[:port]" is a raw TCP printer (port 9100 unless given), "usb://PATH" a USB printer
// device node, anything else a queue of the system's spooler (CUPS), which gets the bytes as a
// raw job. Addresses and connection failures carry the mark "PRINTER_UNREACHABLE: " in front,
// which the page looks for to re-resolve the printer and retry once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

inline constexpr std::string_view kUnreachable = "PRINTER_UNREACHABLE";
inline constexpr std::string_view kUsbTimeout = "USB printer did not accept the job (check paper / cover)";

// The direct transports' limits. TCP: connecting, each stalled write, and the printer taking
// the last bytes; USB: the whole job.
struct SendLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds write{15000};
};

// Sends to a "tcp://" or "usb://" address; none when the name is neither (the caller then uses
// print_raw). The name is trimmed first; the prefixes are lower case. A "usb://" path must be a
// printer device node (a character device that sysfs reports as a printer); one job at a time
// per device, a second one fails at once as busy.
std::optional<shell::Result<void>> send_direct(std::string_view printer, std::span<const std::uint8_t> bytes,
                                               const SendLimits& limits = {});

// One raw job on the spooler queue of that name (CUPS; the server from CUPS_SERVER or the
// client configuration).
shell::Result<void> print_raw(std::string_view printer, std::span<const std::uint8_t> bytes);

// The spooler's queues, in the spooler's order; an empty list when it has none, an error when
// it cannot be asked.
shell::Result<std::vector<PrinterInfo>> enum_local_printers();

// Port names as the Windows spooler gives them.
std::string interface_type_from_port(std::string_view port);
std::string printer_status_text(std::uint32_t status);

// The spooler's device URIs stand in for port names: the type from the scheme, the URI (without
// any user name or password) as the identifier.
std::string interface_type_from_device_uri(std::string_view uri);
std::string port_name_from_device_uri(std::string_view uri);
// A queue's IPP state (3 idle, 4 processing, 5 stopped) and state reasons as the status value
// that printer_status_text reads; several conditions together read as "Unknown", as there.
std::uint32_t status_value_from_cups(int state, const std::vector<std::string>& reasons);

// "host:9100" from the text after "tcp://" (trailing slashes dropped, the port added when missing).
std::string network_address(std::string_view after_prefix);

}  // namespace thermal_printer
