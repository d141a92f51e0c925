/*
 * Plain value types that carry a print job from the reader to the byte builder. A PrintJobRequest
 * holds the printer name, the paper, the code page options and a vector of PrintSection variants,
 * which build_document visits in order to turn each element into printer bytes. GlobalStyles plays
 * two parts: as a section of its own it changes the style for what follows, and inside Text it
 * applies to one block. The structs check nothing themselves; words such as modes and alignments
 * stay strings here and get their meaning where the bytes are made.
 */
#pragma once
// The print-job document as the page sends it: the job, the test-page request and the printer
// entry of the listing. Read once (reader.hpp), never changed afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace thermal_printer {

enum class PaperSize { Mm40, Mm44, Mm58, Mm72, Mm80, Mm104 };

// Capacity of one line in font A at normal size. Rule lines scale chars_per_line from there: 48 on
// Mm80 becomes 24 at double width.
struct PaperFigures {
  int chars_per_line;
  int dots_per_line;
};
PaperFigures paper_figures(PaperSize paper);
std::optional<PaperSize> paper_from_name(std::string_view name);
std::string_view paper_name(PaperSize paper);

// How text characters become bytes: a text encoding, or the accent remover (the last).
enum class Encode {
  BIG5, EUC_JP, EUC_KR, GBK, IBM866, ISO_2022_JP, ISO_8859_10, ISO_8859_13, ISO_8859_14, ISO_8859_15,
  ISO_8859_16, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5, ISO_8859_6, ISO_8859_7, ISO_8859_8,
  ISO_8859_8_I, KOI8_R, KOI8_U, SHIFT_JIS, UTF_16BE, UTF_16LE, UTF_8, GB18030, MACINTOSH, REPLACEMENT,
  WINDOWS_1250, WINDOWS_1251, WINDOWS_1252, WINDOWS_1253, WINDOWS_1254, WINDOWS_1255, WINDOWS_1256,
  WINDOWS_1257, WINDOWS_1258, WINDOWS_874, X_MAC_CYRILLIC, X_USER_DEFINED, ACCENT_REMOVER
};
// Has to equal the number of enumerators, ACCENT_REMOVER included, so a new encoding raises it by
// one.
inline constexpr int kEncodeCount = 41;
std::optional<Encode> encode_from_name(std::string_view name);
std::string_view encode_name(Encode e);

// code_page is the number sent to the printer with ESC t, while encode picks how text becomes
// bytes on this side. The two have to describe the same character table, or accented letters print
// as other signs.
struct CodePage {
  std::uint8_t code_page = 0;
  Encode encode = Encode::ACCENT_REMOVER;
  bool use_gbk = false;
};

// Every member optional: what an absent one means is the builder's business.
struct GlobalStyles {
  // The defaulted comparison tells an absent member from one set to false, although style_commands
  // treats the two alike.
  std::optional<bool> bold;
  std::optional<bool> underline;
  std::optional<std::string> align;
  std::optional<bool> italic;
  std::optional<bool> invert;
  std::optional<std::string> font;
  std::optional<bool> rotate;
  std::optional<bool> upside_down;
  std::optional<std::string> size;
  bool operator==(const GlobalStyles&) const = default;
};

// Title, Subtitle, Text and every table cell share this shape.
struct Text {
  std::string text;
  // When absent, the style in force applies. When present, it replaces that style whole, so bold
  // in force is lost if only align is given here.
  std::optional<GlobalStyles> styles;
};
// Adds no member; the separate type is what lets the builder's visitor force a title's size and
// alignment.
struct Title : Text {};
struct Subtitle : Text {};

struct Feed {
  std::string feed_type;
  // Counts text lines, dots or LF bytes, depending on feed_type.
  std::uint8_t value = 0;
};
struct Cut {
  std::string mode;
  std::uint8_t feed = 0;
};
struct Beep {
  std::uint8_t times = 0;
  std::uint8_t duration = 0;
};
struct Drawer {
  std::uint8_t pin = 0;
  // The builder halves this and caps the result at 255, so 100 is sent as 50 and 1000 as 255.
  std::uint16_t pulse_time = 0;
};
struct Table {
  std::uint8_t columns = 0;
  std::optional<std::vector<std::uint8_t>> column_widths;
  std::optional<std::vector<Text>> header;
  std::vector<std::vector<Text>> body;
  bool truncate = false;
};
struct Qr {
  std::string data;
  std::uint8_t size = 0;
  std::string error_correction;
  std::uint8_t model = 0;
  std::optional<std::string> align;
};
struct Barcode {
  std::string data;
  std::string barcode_type;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::string text_position;
  std::optional<std::string> align;
};
struct DataMatrixModel {
  std::string data;
  std::uint8_t size = 0;
};
struct Pdf417 {
  std::string data;
  std::uint8_t columns = 0;
  std::uint8_t rows = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t error_correction = 0;
};
struct Image {
  std::string data;
  std::int32_t max_width = 0;
  std::string align;
  bool dithering = false;
  std::string size;
};
struct Logo {
  std::uint8_t key_code = 0;
  std::string mode;
};
struct Line {
  std::string character;
};

// One content element; the alternatives are in the order of the section kinds.
using PrintSection = std::variant<Title, Subtitle, Text, Feed, Cut, Beep, Drawer, GlobalStyles, Qr, Barcode,
                                  Table, DataMatrixModel, Pdf417, Image, Logo, Line>;
// Position i here names alternative i of PrintSection, so both lists must change together. The
// name need not be the type's: DataMatrixModel goes under DataMatrix.
inline constexpr std::string_view kSectionKinds[] = {
    "Title", "Subtitle", "Text", "Feed", "Cut", "Beep", "Drawer", "GlobalStyles",
    "Qr", "Barcode", "Table", "DataMatrix", "Pdf417", "Image", "Logo", "Line"};

struct PrintJobRequest {
  std::string printer;
  std::vector<PrintSection> sections;
  CodePage options;
  PaperSize paper_size = PaperSize::Mm80;
};

struct TestPrintRequest {
  PrintJobRequest printer_info;
  bool include_text = true;
  bool include_custom_text = false;
  std::optional<std::string> custom_text;
  bool include_text_styles = true;
  bool include_alignment = true;
  bool include_columns = true;
  bool include_separators = true;
  bool include_barcode = true;
  bool include_barcode_types = false;
  bool include_qr = true;
  bool include_image = false;
  std::optional<std::string> image_base64;
  bool include_beep = true;
  bool test_cash_drawer = false;
  bool cut_paper = true;
  bool test_feed = true;
  bool test_all_fonts = false;
  bool test_invert = false;
  bool test_rotate = false;
};

struct PrinterInfo {
  std::string name;
  std::string interface_type;
  std::string identifier;
  std::string status;
  bool operator==(const PrinterInfo&) const = default;
};

}  // namespace thermal_printer
