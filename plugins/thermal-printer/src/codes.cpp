/*
 * Turns barcode and 2-D code requests into the ESC/POS bytes that print them. The barcode and QR
 * section functions check the input, replace settings out of range and wrap the command in the
 * section's alignment; the DataMatrix and PDF417 builders return the command and a line feed, with
 * no alignment. The 2-D codes share one order: settings, then the data to store, then the function
 * that prints what was stored. Data too long to carry comes back as an error, not as partial
 * bytes.
 */
#include "thermal_printer/codes.hpp"

#include <string>

namespace thermal_printer {

namespace {

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void put(Bytes& out, std::string_view data) { out.insert(out.end(), data.begin(), data.end()); }
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// GS ( k with the code type and function, pL pH counting cn, fn and the parameters.
void function(Bytes& out, std::uint8_t cn, std::uint8_t fn, std::initializer_list<std::uint8_t> params) {
  // The length counts cn and fn besides the parameters and goes low byte first: {model, 0x00}
  // gives 4, written 04 00.
  auto len = static_cast<std::uint16_t>(params.size() + 2);
  put(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8), cn, fn});
  put(out, params);
}

void store(Bytes& out, std::uint8_t cn, std::string_view data) {
  // Three bytes are counted besides the data (cn, 0x50, 0x30), so "abc" gives 6. Sixteen bits end
  // at 65535, which leaves 65532 for the data; callers must refuse more, or the cast would cut the
  // length.
  auto len = static_cast<std::uint16_t>(data.size() + 3);
  put(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8), cn, 0x50,
            0x30});
  put(out, data);
}

// The section's alignment for the code alone, then back to the current style.
Bytes aligned(const std::optional<std::string>& align, const TextStyle& current, const Bytes& body) {
  if (!align) {
    Bytes out = body;
    out.push_back(0x0A);
    return out;
  }
  TextStyle placed = current;
  placed.align = *align;
  // An align equal to the current one adds no bytes. The line feed goes before the way back, so
  // the code's line ends while its own alignment still holds.
  Bytes out = style_commands(current, placed);
  put(out, body);
  out.push_back(0x0A);
  put(out, style_commands(placed, current));
  return out;
}

struct BarcodeType {
  std::string_view name;
  std::uint8_t letter;
  bool digits_only;
};
// Names match exactly, case included; a name missing here, such as "ean13", becomes CODE128
// without the digit check.
constexpr BarcodeType kBarcodeTypes[] = {
    {"UPC-A", 0x41, true},  {"UPC-E", 0x42, true},   {"EAN13", 0x43, true},  {"EAN8", 0x44, true},
    {"CODE39", 0x45, false}, {"ITF", 0x46, true},    {"CODABAR", 0x47, false}, {"CODE93", 0x48, false}};
constexpr std::uint8_t kCode128 = 0x49;

constexpr std::uint8_t kPdf417 = 0x30;
constexpr std::uint8_t kQr = 0x31;
constexpr std::uint8_t kDataMatrix = 0x36;

std::string too_long(std::string_view what, std::size_t length, std::size_t max) {
  return std::string(what) + " data length " + std::to_string(length) + " exceeds maximum " + std::to_string(max);
}

}  // namespace

// Data that opens with {A, {B or {C has chosen its code set and passes unchanged. Other data gets
// {B and has each brace doubled, since a single one starts an escape: "a{b" becomes "{Ba{{b".
std::string code128_data(std::string_view data) {
  if (data.size() >= 2 && data[0] == '{' && (data[1] == 'A' || data[1] == 'B' || data[1] == 'C'))
    return std::string(data);
  std::string out = "{B";
  for (char c : data) {
    out += c;
    if (c == '{') out += '{';
  }
  return out;
}

Bytes barcode_cmd_bytes(std::string_view data, std::uint8_t position, std::uint8_t type, std::uint8_t height,
                        std::uint8_t width) {
  // Height, width and text position go first because the last command prints at once. Its length
  // is one byte, so the caller must have limited data to 255.
  Bytes out{0x1D, 0x68, height, 0x1D, 0x77, width, 0x1D, 0x48, position,
            0x1D, 0x6B, type, static_cast<std::uint8_t>(data.size())};
  put(out, data);
  return out;
}

shell::Result<Bytes> barcode_section(const Barcode& b, const TextStyle& current) {
  if (b.data.empty()) return shell::err("Barcode data cannot be empty");
  if (b.height == 0) return shell::err("Barcode height must be greater than 0");
  std::uint8_t letter = kCode128;
  bool digits_only = false;
  for (const auto& t : kBarcodeTypes)
    if (t.name == b.barcode_type) letter = t.letter, digits_only = t.digits_only;
  if (digits_only)
    for (char c : b.data)
      if (c < '0' || c > '9') return shell::err("Barcode type '" + b.barcode_type + "' only accepts numeric digits");
  std::uint8_t width = (b.width >= 2 && b.width <= 6) ? b.width : 3;
  std::uint8_t position = 0;
  if (b.text_position == "above") position = 1;
  else if (b.text_position == "below") position = 2;
  else if (b.text_position == "both") position = 3;
  // The size is measured after prefix and doubled braces are in, since the printer counts them
  // too: 254 plain characters of CODE128 make 256 bytes and are refused.
  std::string data = letter == kCode128 ? code128_data(b.data) : b.data;
  // The command's length is one byte: longer data would run into the next command.
  if (data.size() > 255) return shell::err(too_long("Barcode", data.size(), 255));
  return aligned(b.align, current, barcode_cmd_bytes(data, position, letter, b.height, width));
}

Bytes qr_command(std::string_view data, std::uint8_t model, std::uint8_t error_correction, std::uint8_t module_size) {
  Bytes out;
  function(out, kQr, 0x41, {model, 0x00});
  function(out, kQr, 0x43, {module_size});
  function(out, kQr, 0x45, {error_correction});
  store(out, kQr, data);
  function(out, kQr, 0x51, {0x30});
  return out;
}

shell::Result<Bytes> qr_section(const Qr& q, const TextStyle& current) {
  if (q.data.empty()) return shell::err("QR data cannot be empty");
  // "M" and any unknown word keep this level and limit; "h" is not "H".
  std::uint8_t level = 0x31;
  std::size_t limit = 4296;
  if (q.error_correction == "L") level = 0x30, limit = 7089;
  else if (q.error_correction == "Q") level = 0x32, limit = 2953;
  else if (q.error_correction == "H") level = 0x33, limit = 1817;
  if (q.data.size() > limit)
    return shell::err("QR data length " + std::to_string(q.data.size()) + " exceeds maximum " +
                      std::to_string(limit) + " for error correction level '" + q.error_correction + "'");
  std::uint8_t model = q.model == 1 ? 0x31 : 0x32;
  std::uint8_t size = (q.size >= 1 && q.size <= 16) ? q.size : 6;
  return aligned(q.align, current, qr_command(q.data, model, level, size));
}

shell::Result<Bytes> data_matrix_command(const DataMatrixModel& m) {
  // Empty data passes here, unlike in the QR section; the store command then carries a length of
  // 3.
  if (m.data.size() > kMax2dData) return shell::err(too_long("DataMatrix", m.data.size(), kMax2dData));
  Bytes out;
  function(out, kDataMatrix, 0x43, {static_cast<std::uint8_t>((m.size >= 1 && m.size <= 16) ? m.size : 6)});
  store(out, kDataMatrix, m.data);
  function(out, kDataMatrix, 0x51, {0x30});
  out.push_back(0x0A);
  return out;
}

shell::Result<Bytes> pdf417_command(const Pdf417& p) {
  if (p.data.size() > kMax2dData) return shell::err(too_long("PDF417", p.data.size(), kMax2dData));
  Bytes out;
  // Zero leaves the count to the printer, for columns here and rows below: 31 columns or 2 rows
  // are out of range and become 0.
  function(out, kPdf417, 0x41, {static_cast<std::uint8_t>(p.columns <= 30 ? p.columns : 0)});
  function(out, kPdf417, 0x42, {static_cast<std::uint8_t>((p.rows >= 3 && p.rows <= 90) ? p.rows : 0)});
  function(out, kPdf417, 0x43, {static_cast<std::uint8_t>((p.width >= 2 && p.width <= 8) ? p.width : 3)});
  function(out, kPdf417, 0x44, {static_cast<std::uint8_t>((p.height >= 2 && p.height <= 8) ? p.height : 3)});
  // Error correction by level: m = 48, then the level 48..56.
  function(out, kPdf417, 0x45,
           {0x30, static_cast<std::uint8_t>(p.error_correction <= 8 ? 0x30 + p.error_correction : 0x31)});
  store(out, kPdf417, p.data);
  function(out, kPdf417, 0x51, {0x30});
  out.push_back(0x0A);
  return out;
}

}  // namespace thermal_printer
