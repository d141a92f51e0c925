// The test page: its blocks by switch, its fixed texts and the bytes at its end.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/test_page.hpp"

using namespace thermal_printer;
using namespace tp_test;
namespace cap = thermal_printer::capture;

namespace {

// Handed to every build, so the time printed in the closing block is fixed and whole pages can be
// compared byte for byte.
constexpr std::int64_t kWhen = 1741183629;  // 05/03/2025 14:07:09 UTC

// all_off sets each of these to false. A request that leaves switches out still prints the title,
// beep and cut, as DefaultPageDecodesCleanly shows, so a new switch belongs in this list too.
const char* kSwitches[] = {"include_text",     "include_custom_text", "include_text_styles", "include_alignment",
                           "include_columns",  "include_separators",  "include_barcode",     "include_barcode_types",
                           "include_qr",       "include_image",       "include_beep",        "test_cash_drawer",
                           "cut_paper",        "test_feed",           "test_all_fonts",      "test_invert",
                           "test_rotate"};

// Baseline request: a test turns on just the block it checks. Code page 2 is what puts 1B 74 02
// near the start of the expected bytes.
Json all_off(const std::string& paper = "Mm80") {
  Json r = {{"printer_info", job(Json::array(), paper, Json{{"code_page", 2}})}};
  for (const char* s : kSwitches) r[s] = false;
  return r;
}

// Runs the request through the reader and the builder, as JSON input would go. A failed build is
// reported here and gives an empty page.
Bytes page(const Json& request) {
  auto r = read_test_request(request);
  EXPECT_TRUE(r) << r.error();
  auto b = build_test_document(*r, kWhen);
  EXPECT_TRUE(b) << b.error();
  return b ? *b : Bytes{};
}

std::vector<std::string> commands(const Json& request) { return cap::command_texts(cap::decode(page(request))); }

// The run must appear unbroken and in order; one extra command in between makes the match fail.
bool contains(const std::vector<std::string>& all, const std::vector<std::string>& run) {
  return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

// Spells a text command the way the decoder prints it.
std::string text(const std::string& s) { return "TEXT \"" + s + "\""; }

// The closing block names the paper the page was laid out for.
Bytes closing(int cpl) {
  // The rule of stars fills the line. Just 48 and 32 columns have a paper line here, so the
  // 42-column paper is checked by its text in NamesThePaperWidthItPrinted.
  std::string stars(static_cast<std::size_t>(cpl), '*');
  std::string paper = cpl == 48 ? "Papel: 576 puntos, 48 columnas" : "Papel: 384 puntos, 32 columnas";
  return hx("0A 1B 61 01 '" + stars + "' 0A 1D 21 01 'PRUEBA COMPLETADA' 0A 1D 21 00 '" + paper + "' 0A '" + stars +
            "' 0A '05/03/2025 14:07:09' 0A 1B 61 00");
}

}  // namespace

// Without a cut the page ends in two feeds, of 2 and 8 lines.
TEST(TestPage, EverySwitchOff) {
  EXPECT_EQ(hex(page(all_off())), hex(concat({hx("1B 40 1B 74 02 0A"), closing(48), hx("1B 64 02 1B 64 08")})));
  EXPECT_EQ(hex(page(all_off("Mm58"))), hex(concat({hx("1B 40 1B 74 02 0A"), closing(32), hx("1B 64 02 1B 64 08")})));
}

TEST(TestPage, NamesThePaperWidthItPrinted) {
  // Columns are whole 12-dot characters: 512 / 12 gives 42, with 8 dots left over.
  const std::pair<const char*, const char*> cases[] = {{"Mm58", "Papel: 384 puntos, 32 columnas"},
                                                       {"Mm72", "Papel: 512 puntos, 42 columnas"},
                                                       {"Mm80", "Papel: 576 puntos, 48 columnas"}};
  for (auto [paper, line] : cases) {
    auto c = commands(all_off(paper));
    EXPECT_TRUE(contains(c, {text("PRUEBA COMPLETADA"), "LF", "GS ! 0", text(line), "LF"})) << paper;
  }
}

TEST(TestPage, EndsWithBeepFeedAndACutWithoutAStrayByte) {
  Json r = all_off();
  r["cut_paper"] = true;
  // With the cut on, one feed of 4 lines and GS V 0 replace the two feeds of the uncut page.
  EXPECT_EQ(hex(page(r)), hex(concat({hx("1B 40 1B 74 02 0A"), closing(48), hx("1B 64 04 1D 56 00")})));
  r["include_beep"] = true;
  // 05 00 is the length, low byte first, of the five bytes 61 64 03 09 09. The beep comes before
  // the feed and the cut.
  EXPECT_EQ(hex(page(r)), hex(concat({hx("1B 40 1B 74 02 0A"), closing(48), hx("1B 28 41 05 00 61 64 03 09 09 1B 64 04 1D 56 00")})));
}

TEST(TestPage, CustomText) {
  Json r = all_off();
  r["include_custom_text"] = true;
  // Text made of blanks alone counts as none, so even the block's heading is left out.
  r["custom_text"] = "   \t ";
  EXPECT_EQ(hex(page(r)), hex(page(all_off())));
  // The outer blanks go, the accent is folded and the ESC is dropped while the p after it stays:
  // "Cafe p".
  r["custom_text"] = "  Caf\xC3\xA9 \x1B" "p  ";
  auto c = commands(r);
  EXPECT_TRUE(contains(c, {"ESC E 1", text(">>> TEXTO PERSONALIZADO <<<"), "LF", "ESC E 0", text("Cafe p"), "LF", "LF"}));
  r.erase("custom_text");
  EXPECT_EQ(hex(page(r)), hex(page(all_off())));
}

TEST(TestPage, ImageBlock) {
  Json r = all_off();
  r["include_image"] = true;
  EXPECT_EQ(hex(page(r)), hex(page(all_off())));  // no picture given: no block at all
  // A picture that can't be decoded doesn't fail the page: an error line takes its place.
  r["image_base64"] = "not base64!";
  EXPECT_TRUE(contains(commands(r), {text(">>> IMAGEN <<<"), "LF", "ESC E 0", "LF", text("Error al procesar imagen"), "LF"}));
  // A picture wider than 384 dots is printed 384 wide whatever the paper, centred.
  r["image_base64"] = base64(png(600, 30, 1, [](int x, int, std::uint8_t* p) { p[0] = x < 300 ? 0 : 255; }));
  auto decoded = cap::decode(page(r));
  auto rasters = cap::rasters(decoded);
  ASSERT_EQ(rasters.size(), 1u);
  // 384 dots / 8 = 48 bytes a row; the height scales along, 30 x 384 / 600 = 19.2, giving 19 rows.
  EXPECT_EQ(rasters[0].width_bytes, 48u);
  EXPECT_EQ(rasters[0].height, 19u);
  EXPECT_TRUE(contains(cap::command_texts(decoded), {"ESC a 1", "GS v 0 0 48 0 19 0", "ESC a 0", "LF"}));
}

TEST(TestPage, SeparatorsAndTotalsFollowThePaper) {
  Json r = all_off();
  r["include_separators"] = true;
  auto c = commands(r);
  std::string eq(48, '=');
  EXPECT_EQ(c[3], text(eq));  // after ESC @, ESC t, LF: the opening rule line
  EXPECT_TRUE(contains(c, {text("Guiones:"), "LF", text(std::string(48, '-')), "LF", text("Igual:"), "LF", text(eq)}));

  // The dots fill what the label and amount leave: 9 + 33 + 6 = 48 columns, and 9 + 17 + 6 = 32.
  for (auto [paper, dots] : {std::pair{"Mm80", 33}, std::pair{"Mm58", 17}}) {
    Json t = all_off(paper);
    t["include_columns"] = true;
    auto cols = commands(t);
    EXPECT_TRUE(contains(cols, {text("SUBTOTAL:" + std::string(static_cast<std::size_t>(dots), '.') + "$44.49"), "LF"})) << paper;
    // The total prints bold and double high, and bold ends with it.
    int cpl = dots + 15;
    // "TOTAL:" and "$51.61" take 6 columns each, so 36 dots on 48 columns and 20 on 32. Double
    // height leaves the width alone.
    EXPECT_TRUE(contains(cols, {"ESC E 1", "GS ! 1", text("TOTAL:" + std::string(static_cast<std::size_t>(cpl - 12), '.') + "$51.61"),
                                "LF", "GS ! 0", "ESC E 0", "LF"}))
        << paper;
  }
}

TEST(TestPage, TableUsesItsOwnWidths) {
  Json r = all_off();
  r["include_columns"] = true;
  auto c = commands(r);
  // s must not be longer than n, as the subtraction is unsigned and would wrap.
  auto pad = [](std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); };
  EXPECT_TRUE(contains(c, {text(pad("Producto", 25) + pad("Cant", 8) + "Precio"), "LF",
                           text(pad("Producto A", 25) + pad("2", 8) + "$10.50"), "LF",
                           text(pad("Producto B", 25) + pad("1", 8) + "$25.00"), "LF",
                           text(pad("Producto C Largo", 25) + pad("5", 8) + "$8.99"), "LF"}));
  // 58 mm: the 25-character column alone, then the other two.
  Json narrow = all_off("Mm58");
  narrow["include_columns"] = true;
  // 25 + 8 = 33 passes the 32 columns, while 8 + 15 = 23 fits. The header prints both its groups
  // before the first product starts.
  EXPECT_TRUE(contains(commands(narrow), {text("Producto"), "LF", text("Cant" + std::string(4, ' ') + "Precio"), "LF", text("Producto A"), "LF"}));
}

TEST(TestPage, CodesAndDrawer) {
  Json r = all_off();
  r["include_barcode"] = r["include_barcode_types"] = r["include_qr"] = r["test_cash_drawer"] = true;
  auto c = commands(r);
  // Twelve digits are sent for EAN13, leaving the check digit to the printer; the other block
  // sends all 13, ending in 8.
  EXPECT_TRUE(contains(c, {"ESC a 0", text("EAN13 Left:"), "LF", "GS h 60", "GS w 2", "GS H 2", "GS k 67 12 \"123456789012\"", "LF"}));
  // The length 14 counts the two characters of the {B code set prefix plus 12 digits.
  EXPECT_TRUE(contains(c, {text("CODE128 Center:"), "LF", "GS h 60", "GS w 2", "GS H 2", "GS k 73 14 \"{B123456789012\""}));
  EXPECT_TRUE(contains(c, {"GS k 65 12 \"123456789012\"", "LF", "LF", "ESC a 0"}));
  EXPECT_TRUE(contains(c, {"GS h 50", "GS w 2", "GS H 2", "GS k 67 13 \"1234567890128\""}));
  EXPECT_TRUE(contains(c, {"GS k 69 6 \"ABC123\"", "LF", "LF", "ESC a 0"}));
  std::string url(kTestPageQrData);
  // The stored length includes the three bytes 49 80 48 ahead of the data. The 0 after it is the
  // high byte, so this holds while the address is shorter than 253 bytes.
  EXPECT_TRUE(contains(c, {text("Escanea el QR:"), "LF", "GS ( k 4 0 49 65 50 0", "GS ( k 3 0 49 67 6", "GS ( k 3 0 49 69 49",
                           "GS ( k " + std::to_string(url.size() + 3) + " 0 49 80 48 \"" + url + "\"", "GS ( k 3 0 49 81 48", "LF"}));
  EXPECT_TRUE(contains(c, {text("Abriendo cajon (Pin 2)..."), "LF", "ESC p 0 50 50", "LF"}));
}

TEST(TestPage, DefaultPageDecodesCleanly) {
  Json r = {{"printer_info", job(Json::array())}};
  auto decoded = cap::decode(page(r));
  for (const auto& c : decoded) {
    // Searching back from position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(c.text.rfind("TRUNCATED", 0), std::string::npos) << c.text;
    EXPECT_EQ(c.text.rfind("CTRL", 0), std::string::npos) << c.text;
  }
  auto texts = cap::command_texts(decoded);
  EXPECT_TRUE(contains(texts, {"ESC a 1", "GS ! 17", text("PRUEBA DE IMPRESORA"), "LF", "GS ! 0", "ESC a 0", "LF"}));
  EXPECT_TRUE(contains(texts, {"ESC ( A 5 0 97 100 3 9 9", "ESC d 4", "GS V 0"}));
  // Nothing may follow the cut, or it would be left for the next print.
  EXPECT_EQ(texts.back(), "GS V 0");
}

TEST(TestPage, DateLine) {
  // Times before 1970 are held at the epoch. The 2000 row needs a leap day; the 2100 row would be
  // a day off if 2100 were taken for a leap year.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "01/01/1970 00:00:00"},          {-86400, "01/01/1970 00:00:00"},    {kWhen, "05/03/2025 14:07:09"},
      {951868799, "29/02/2000 23:59:59"}, {4133898123, "31/12/2100 01:02:03"}};
  for (auto [t, s] : cases) EXPECT_EQ(format_utc(t), s);
}
