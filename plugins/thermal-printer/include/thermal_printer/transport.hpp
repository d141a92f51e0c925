#pragma once
// Delivering finished bytes to a printer, and the printers the system knows.
// "tcp://host[:port]" is a raw TCP printer (port 9100 unless given), "usb://PATH" a USB printer
// device, anything else a printer of the system's spooler. Addresses and connection failures
// carry the mark "PRINTER_UNREACHABLE: " in front, which the page looks for to re-resolve the
// printer and retry once.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

inline constexpr std::string_view kUnreachable = "PRINTER_UNREACHABLE";

// Sends to a "tcp://" or "usb://" address; none when the name is neither (the caller then uses
// print_raw). The name is trimmed first; the prefixes are lower case.
std::optional<shell::Result<void>> send_direct(std::string_view printer, std::span<const std::uint8_t> bytes);

// One raw document on the spooler printer of that name.
shell::Result<void> print_raw(std::string_view printer, std::span<const std::uint8_t> bytes);

shell::Result<std::vector<PrinterInfo>> enum_local_printers();

std::string interface_type_from_port(std::string_view port);
std::string printer_status_text(std::uint32_t status);

// "host:9100" from the text after "tcp://" (trailing slashes dropped, the port added when missing).
std::string network_address(std::string_view after_prefix);

}  // namespace thermal_printer
