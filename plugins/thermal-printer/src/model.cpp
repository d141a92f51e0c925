/*
 * Ties paper sizes and text encodings to their names through two constant tables whose row order
 * stands for the enum value. Lookups from a value index straight into a table; lookups from a name
 * scan it and cast the matching position back to the enum, so reordering a row changes both
 * directions.
 */
#include "thermal_printer/model.hpp"

#include <array>

namespace thermal_printer {

namespace {
struct PaperRow {
  std::string_view name;
  PaperFigures figures;
};
// In each row the first figure is the second divided by 12, rounded down: 512 / 12 gives 42.
constexpr std::array<PaperRow, 6> kPapers = {{
    {"Mm40", {21, 256}},
    {"Mm44", {24, 288}},
    {"Mm58", {32, 384}},
    {"Mm72", {42, 512}},
    {"Mm80", {48, 576}},
    {"Mm104", {62, 752}},
}};

// Too many names fail to compile; too few compile and leave empty names at the end.
constexpr std::array<std::string_view, kEncodeCount> kEncodeNames = {
    "BIG5",         "EUC_JP",       "EUC_KR",       "GBK",          "IBM866",       "ISO_2022_JP",
    "ISO_8859_10",  "ISO_8859_13",  "ISO_8859_14",  "ISO_8859_15",  "ISO_8859_16",  "ISO_8859_2",
    "ISO_8859_3",   "ISO_8859_4",   "ISO_8859_5",   "ISO_8859_6",   "ISO_8859_7",   "ISO_8859_8",
    "ISO_8859_8_I", "KOI8_R",       "KOI8_U",       "SHIFT_JIS",    "UTF_16BE",     "UTF_16LE",
    "UTF_8",        "GB18030",      "MACINTOSH",    "REPLACEMENT",  "WINDOWS_1250", "WINDOWS_1251",
    "WINDOWS_1252", "WINDOWS_1253", "WINDOWS_1254", "WINDOWS_1255", "WINDOWS_1256", "WINDOWS_1257",
    "WINDOWS_1258", "WINDOWS_874",  "X_MAC_CYRILLIC", "X_USER_DEFINED", "ACCENT_REMOVER"};
}  // namespace

// The index is unchecked, so the value must be one of the table's rows.
PaperFigures paper_figures(PaperSize paper) { return kPapers[static_cast<std::size_t>(paper)].figures; }

std::string_view paper_name(PaperSize paper) { return kPapers[static_cast<std::size_t>(paper)].name; }

// Matching is exact, case included: "Mm80" gives row 4, "mm80" gives nullopt.
std::optional<PaperSize> paper_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPapers.size(); ++i)
    if (kPapers[i].name == name) return static_cast<PaperSize>(i);
  return std::nullopt;
}

std::optional<Encode> encode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kEncodeNames.size(); ++i)
    if (kEncodeNames[i] == name) return static_cast<Encode>(i);
  return std::nullopt;
}

std::string_view encode_name(Encode e) { return kEncodeNames[static_cast<std::size_t>(e)]; }

}  // namespace thermal_printer
