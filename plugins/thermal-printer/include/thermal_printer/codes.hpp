#pragma once
// Barcodes and 2-D codes as the printer's own commands: the printer draws them from the data.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "thermal_printer/builder.hpp"

namespace thermal_printer {

shell::Result<Bytes> barcode_section(const Barcode& barcode, const TextStyle& current);
shell::Result<Bytes> qr_section(const Qr& qr, const TextStyle& current);
shell::Result<Bytes> data_matrix_command(const DataMatrixModel& matrix);
shell::Result<Bytes> pdf417_command(const Pdf417& pdf);

// GS h, GS w, GS H and GS k m n data (the data at most 255 bytes: n is one byte).
Bytes barcode_cmd_bytes(std::string_view data, std::uint8_t position, std::uint8_t type, std::uint8_t height,
                        std::uint8_t width);
// Model, module size, error correction, store and print.
Bytes qr_command(std::string_view data, std::uint8_t model, std::uint8_t error_correction, std::uint8_t module_size);

// CODE128 data as the printer reads it: a code set chosen in front ("{B" unless the data picks
// one itself), and a brace in the data doubled.
std::string code128_data(std::string_view data);

// The most data a 2-D store command carries: its length field counts the data plus three bytes.
inline constexpr std::size_t kMax2dData = 65535 - 3;

}  // namespace thermal_printer
