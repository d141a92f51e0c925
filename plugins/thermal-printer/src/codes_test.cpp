// Barcodes and 2-D codes: the printer's own commands, and the limits of what they carry.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "thermal_printer/codes.hpp"

using namespace thermal_printer;
using namespace tp_test;

namespace {

// The defaults give 77 02, 68 3C and 48 02 in the expected bytes, so a case names only what it
// varies. Width and height are int here to take plain literals, and are narrowed to one byte
// below.
Barcode barcode(std::string data, std::string type, int width = 2, int height = 60, std::string pos = "below",
                std::optional<std::string> align = {}) {
  return Barcode{std::move(data), std::move(type), static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height),
                 std::move(pos), std::move(align)};
}
// Gives the bytes as hex or else the error text, so that one string comparison covers both
// outcomes of a case.
std::string bar(const Barcode& b, const TextStyle& s = default_style()) {
  auto r = barcode_section(b, s);
  return r ? hex(*r) : r.error();
}
std::string qr(const Qr& q, const TextStyle& s = default_style()) {
  auto r = qr_section(q, s);
  return r ? hex(*r) : r.error();
}

}  // namespace

// Expected bytes read as height (1D 68), width (1D 77), text position (1D 48), then 1D 6B with
// type, length and data. "AB-12" as CODE128 has length 07: five characters and the two of "{B".
TEST(Barcode, Goldens) {
  struct Case {
    const char* name;
    Barcode b;
    // Left empty when only the length byte is to be checked, as the full bytes would be too long
    // to spell out.
    std::string want;
  };
  const Case cases[] = {
      {"EAN13 without align", barcode("123456789012", "EAN13"), hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 43 0C '123456789012' 0A"))},
      {"CODE128 gets its code set", barcode("AB-12", "CODE128"), hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 49 07 '{BAB-12' 0A"))},
      {"lower-case type is CODE128 without the digit check", barcode("12a", "ean13"),
       hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 49 05 '{B12a' 0A"))},
      {"a brace in CODE128 data is doubled", barcode("a{b", "X"), hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 49 06 '{Ba{{b' 0A"))},
      {"a code set chosen by the data stays", barcode("{C1234", "CODE128"), hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 49 06 '{C1234' 0A"))},
      {"width 1 becomes 3", barcode("1", "CODE39", 1), hex(hx("1D 68 3C 1D 77 03 1D 48 02 1D 6B 45 01 '1' 0A"))},
      {"width 7 becomes 3", barcode("1", "CODE93", 7), hex(hx("1D 68 3C 1D 77 03 1D 48 02 1D 6B 48 01 '1' 0A"))},
      {"position words", barcode("1", "ITF", 6, 1, "both"), hex(hx("1D 68 01 1D 77 06 1D 48 03 1D 6B 46 01 '1' 0A"))},
      {"Below in capitals is none", barcode("1", "UPC-E", 2, 60, "Below"), hex(hx("1D 68 3C 1D 77 02 1D 48 00 1D 6B 42 01 '1' 0A"))},
      {"align center under left", barcode("1", "EAN8", 2, 60, "above", "center"),
       hex(hx("1B 61 01 1D 68 3C 1D 77 02 1D 48 01 1D 6B 44 01 '1' 0A 1B 61 00"))},
      {"align equal to the current writes nothing", barcode("1", "CODABAR", 2, 60, "none", "left"),
       hex(hx("1D 68 3C 1D 77 02 1D 48 00 1D 6B 47 01 '1' 0A"))},
      {"UPC-A", barcode("1", "UPC-A"), hex(hx("1D 68 3C 1D 77 02 1D 48 02 1D 6B 41 01 '1' 0A"))},
      {"empty data", barcode("", "EAN13"), "Barcode data cannot be empty"},
      {"height 0 before the type", barcode("x", "EAN13", 2, 0), "Barcode height must be greater than 0"},
      {"letters in a numeric type", barcode("12A4", "EAN13"), "Barcode type 'EAN13' only accepts numeric digits"},
      {"longer than the length byte", barcode(std::string(254, 'x'), "CODE39"), ""},
      {"CODE128 prefix counts", barcode(std::string(254, 'x'), "CODE128"), "Barcode data length 256 exceeds maximum 255"},
      {"256 bytes", barcode(std::string(256, '1'), "ITF"), "Barcode data length 256 exceeds maximum 255"},
  };
  for (const auto& c : cases) {
    std::string got = bar(c.b);
    // CODE39 data gets no prefix, so 254 characters stay 254, the FE searched for here; the same
    // data as CODE128 is one of the refused cases.
    if (c.want.empty()) EXPECT_NE(got.find("1D 6B 45 FE"), std::string::npos) << c.name;
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Qr, Goldens) {
  // The store command's length 06 is the three characters plus three. The four other functions
  // carry 04 for the model, which has two parameters, and 03 for those with one.
  const std::string commands = "1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 06 1D 28 6B 03 00 31 45 31 "
                               "1D 28 6B 06 00 31 50 30 'abc' 1D 28 6B 03 00 31 51 30 0A";
  EXPECT_EQ(qr(Qr{"abc", 6, "M", 2, {}}), hex(hx(commands)));
  EXPECT_EQ(qr(Qr{"abc", 0, "q", 3, {}}), hex(hx(commands)));  // size 0 -> 6, q -> M, model 3 -> 2
  // Size 17 is just above the range, "MM" is no known level and 0 no known model, so all three
  // fall back to the same bytes as above.
  EXPECT_EQ(qr(Qr{"abc", 17, "MM", 0, {}}), hex(hx(commands)));
  // The other ends of the ranges: size 16 is still accepted (10), level H is 33, model 1 is 31,
  // and one character gives a store length of 04.
  EXPECT_EQ(qr(Qr{"a", 16, "H", 1, {}}),
            hex(hx("1D 28 6B 04 00 31 41 31 00 1D 28 6B 03 00 31 43 10 1D 28 6B 03 00 31 45 33 "
                   "1D 28 6B 04 00 31 50 30 'a' 1D 28 6B 03 00 31 51 30 0A")));
  // The alignment goes around the whole sequence, and the return to left follows the final line
  // feed.
  EXPECT_EQ(qr(Qr{"abc", 6, "M", 2, std::string("center")}), hex(concat({hx("1B 61 01"), hx(commands), hx("1B 61 00")})));
  EXPECT_EQ(qr(Qr{"", 6, "M", 2, {}}), "QR data cannot be empty");

  struct Limit {
    std::string level;
    std::size_t max;
  };
  // Lower-case "h" is listed with M's limit because levels match by case; the error text still
  // quotes the word as given.
  for (const auto& l : {Limit{"L", 7089}, Limit{"M", 4296}, Limit{"Q", 2953}, Limit{"H", 1817}, Limit{"h", 4296}}) {
    auto ok = qr_section(Qr{std::string(l.max, '7'), 6, l.level, 2, {}}, default_style());
    ASSERT_TRUE(ok) << l.level;
    // The store command's length counts the data and three bytes.
    std::size_t n = l.max + 3;
    // The store command starts at byte 25, after the model command of 9 bytes and two settings of
    // 8 each. For L, 7089 + 3 = 7092 is 0x1BB4, so the length reads B4 1B.
    EXPECT_EQ(hex(Bytes(ok->begin() + 25, ok->begin() + 30)),
              hex(Bytes{0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)}));
    // One byte above the limit must be refused, which with the case before it pins the limit
    // exactly.
    EXPECT_EQ(qr(Qr{std::string(l.max + 1, '7'), 6, l.level, 2, {}}),
              "QR data length " + std::to_string(l.max + 1) + " exceeds maximum " + std::to_string(l.max) +
                  " for error correction level '" + l.level + "'");
  }
}

TEST(TwoD, DataMatrixAndPdf417) {
  // Size 0 falls back to 6, and empty data is accepted with a store length of 3.
  auto dm = data_matrix_command(DataMatrixModel{"", 0});
  ASSERT_TRUE(dm);
  // DataMatrix is code type 54 (0x36); 50 would be MaxiCode.
  EXPECT_EQ(hex(*dm), hex(hx("1D 28 6B 03 00 36 43 06 1D 28 6B 03 00 36 50 30 1D 28 6B 03 00 36 51 30 0A")));
  EXPECT_EQ(hex(*data_matrix_command(DataMatrixModel{"ab", 16})),
            hex(hx("1D 28 6B 03 00 36 43 10 1D 28 6B 05 00 36 50 30 'ab' 1D 28 6B 03 00 36 51 30 0A")));

  // Columns, rows, width and height at their upper ends go through unchanged (1E, 5A, 08, 08),
  // while error level 9 is one too high and becomes 31.
  auto pdf = pdf417_command(Pdf417{"xy", 30, 90, 8, 8, 9});
  ASSERT_TRUE(pdf);
  EXPECT_EQ(hex(*pdf), hex(hx("1D 28 6B 03 00 30 41 1E 1D 28 6B 03 00 30 42 5A 1D 28 6B 03 00 30 43 08 "
                              "1D 28 6B 03 00 30 44 08 1D 28 6B 04 00 30 45 30 31 "
                              "1D 28 6B 05 00 30 50 30 'xy' 1D 28 6B 03 00 30 51 30 0A")));
  // Here each of the first four settings is one outside its range: 31 columns and 2 rows become 0,
  // width 1 and height 9 become 3. Level 2 is valid and gives 32.
  auto replaced = pdf417_command(Pdf417{"x", 31, 2, 1, 9, 2});
  ASSERT_TRUE(replaced);
  // Four settings of 8 bytes and the error level's 9 make 41, so the comparison stops just before
  // the store command.
  EXPECT_EQ(hex(Bytes(replaced->begin(), replaced->begin() + 41)),
            hex(hx("1D 28 6B 03 00 30 41 00 1D 28 6B 03 00 30 42 00 1D 28 6B 03 00 30 43 03 "
                   "1D 28 6B 03 00 30 44 03 1D 28 6B 04 00 30 45 30 32")));

  // What the length field cannot carry is refused, not cut.
  EXPECT_TRUE(pdf417_command(Pdf417{std::string(kMax2dData, 'a'), 0, 0, 3, 3, 1}));
  // One byte more would make the length 65536, which wraps to 0 in its two bytes.
  auto long_pdf = pdf417_command(Pdf417{std::string(kMax2dData + 1, 'a'), 0, 0, 3, 3, 1});
  ASSERT_FALSE(long_pdf);
  EXPECT_EQ(long_pdf.error(), "PDF417 data length 65533 exceeds maximum 65532");
  auto long_dm = data_matrix_command(DataMatrixModel{std::string(kMax2dData + 1, 'a'), 6});
  ASSERT_FALSE(long_dm);
  EXPECT_EQ(long_dm.error(), "DataMatrix data length 65533 exceeds maximum 65532");
}
