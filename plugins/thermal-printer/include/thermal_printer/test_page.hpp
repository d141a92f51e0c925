#pragma once
// The built-in demonstration ticket: every feature of the printer, blocks chosen by the request.
#include <cstdint>

#include "shell/result.hpp"
#include "thermal_printer/encoding.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

// The address the test page's QR code carries.
inline constexpr std::string_view kTestPageQrData = "https://kavrel.com/till";

// now_unix_seconds: the clock for the closing date line (UTC).
shell::Result<Bytes> build_test_document(const TestPrintRequest& request, std::int64_t now_unix_seconds);
shell::Result<Bytes> build_test_document(const TestPrintRequest& request);

// "05/03/2025 14:07:09"; a time before 1970 prints as 1970 began.
std::string format_utc(std::int64_t unix_seconds);

}  // namespace thermal_printer
