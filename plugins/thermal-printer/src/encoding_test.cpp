// Characters to printer bytes. (The full tables are checked against Node's decoders and the index
// data by check_encodings.mjs; these are the rules around them.)
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "thermal_printer/encoding.hpp"

using namespace thermal_printer;
using namespace tp_test;

namespace {
// Gives bytes and width as one string, so a single comparison covers both and a failure prints
// both. Only the first c.size bytes of the buffer count: e-acute in WINDOWS_1252 gives "E9 w1".
std::string enc(Encode e, char32_t cp, bool gbk = false) {
  CharBytes c = encode_char(gbk, e, cp);
  return hex(Bytes(c.data.begin(), c.data.begin() + c.size)) + " w" + std::to_string(c.width);
}
}  // namespace

// The width after "w" is printed columns, not bytes: U+4E2D as UTF-8 takes three bytes yet stays
// w2, while the euro sign spelled out as "EUR" becomes w3. A character the encoding lacks goes out
// as GBK when the flag is set and GBK has it, otherwise as UTF-8. That fallback does not use
// four-byte codes: U+1230 has one under GB18030, but with the flag it still comes out as E1 88 B0.
TEST(Encoding, CharacterCases) {
  struct Case {
    Encode e;
    char32_t cp;
    bool gbk;
    std::string want;
  };
  const Case cases[] = {
      {Encode::WINDOWS_1252, 0xE9, false, "E9 w1"},
      {Encode::ACCENT_REMOVER, 0xE9, false, "65 w1"},
      {Encode::KOI8_R, 0xE9, false, "C3 A9 w1"},
      {Encode::KOI8_R, 0xE9, true, "A8 A6 w1"},
      {Encode::WINDOWS_1252, 0x20AC, false, "80 w1"},
      {Encode::ACCENT_REMOVER, 0x20AC, false, "45 55 52 w3"},
      {Encode::WINDOWS_1252, 0x1230, false, "E1 88 B0 w1"},
      {Encode::WINDOWS_1252, 0x1230, true, "E1 88 B0 w1"},
      {Encode::ACCENT_REMOVER, 0x178, false, "C5 B8 w1"},
      {Encode::ACCENT_REMOVER, 0xA0, false, "C2 A0 w1"},
      {Encode::ACCENT_REMOVER, 0x2122, false, "28 54 4D 29 w4"},
      {Encode::ACCENT_REMOVER, 0xDF, false, "73 73 w2"},
      {Encode::ACCENT_REMOVER, 0x4E2D, true, "D6 D0 w2"},
      {Encode::ACCENT_REMOVER, 0x4E2D, false, "E4 B8 AD w2"},
      {Encode::ISO_2022_JP, 0x3042, false, "1B 24 42 24 22 1B 28 42 w2"},
      {Encode::ISO_2022_JP, 0xA5, false, "1B 28 4A 5C 1B 28 42 w1"},
      {Encode::ISO_2022_JP, 0xFF71, false, "1B 24 42 25 22 1B 28 42 w1"},  // halfwidth katakana sent fullwidth
      {Encode::UTF_16LE, 0xE9, false, "C3 A9 w1"},
      {Encode::UTF_16BE, 0xE9, false, "C3 A9 w1"},
      {Encode::REPLACEMENT, 0xE9, false, "C3 A9 w1"},
      {Encode::UTF_8, 0xE9, false, "C3 A9 w1"},
      {Encode::SHIFT_JIS, 0x3042, false, "82 A0 w2"},
      {Encode::EUC_JP, 0x3042, false, "A4 A2 w2"},
      {Encode::EUC_KR, 0xAC00, false, "B0 A1 w2"},
      {Encode::BIG5, 0x4E2D, false, "A4 A4 w2"},
      {Encode::GBK, 0x20AC, false, "80 w1"},
      {Encode::GB18030, 0x20AC, false, "A2 E3 w1"},
      {Encode::GB18030, 0x1230, false, "81 33 BC 30 w1"},  // four bytes from the ranges
      {Encode::GB18030, 0xE5E5, false, "EE 97 A5 w1"},     // refused by the encoder: UTF-8 last resort
      {Encode::X_USER_DEFINED, 0xF7E9, false, "E9 w1"},
      {Encode::IBM866, 0x0416, false, "86 w1"},
      {Encode::ISO_8859_16, 0x0218, false, "AA w1"},
      {Encode::WINDOWS_1252, 0x0A, false, "0A w1"},
      {Encode::ACCENT_REMOVER, 0x0A, false, "0A w1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(enc(c.e, c.cp, c.gbk), c.want) << encode_name(c.e) << " U+" << std::hex << static_cast<unsigned>(c.cp);
}

TEST(Encoding, EachCharacterIsEncodedOnItsOwn) {
  // ISO-2022-JP shows the rule best: each character carries its own escape into the two-byte set
  // (1B 24 42) and back to ASCII (1B 28 42), so two characters cost 16 bytes and no shift state is
  // left open between them.
  CodePage jp{0, Encode::ISO_2022_JP, false};
  EXPECT_EQ(hex(encode_text(jp, "\xE3\x81\x82\xE3\x81\x82")), "1B 24 42 24 22 1B 28 42 1B 24 42 24 22 1B 28 42");
  EXPECT_EQ(hex(encode_text(CodePage{}, "")), "");
  EXPECT_EQ(hex(encode_text(CodePage{}, "Caf\xC3\xA9")), "43 61 66 65");
  // Line feeds pass under every encoding.
  for (int e = 0; e < kEncodeCount; ++e)
    EXPECT_EQ(hex(encode_text(CodePage{0, static_cast<Encode>(e), false}, "a\nb")), "61 0A 62") << encode_name(static_cast<Encode>(e));
}

TEST(Encoding, ControlsAreFilteredBeforeEncodingButLineFeedsStay) {
  std::string all;
  for (char c = 1; c < 0x20; ++c) all += c;
  // The NUL is added through the count constructor because a plain "\0" literal would convert to
  // an empty string and drop it from the test.
  all = std::string(1, '\0') + all + "z";
  for (int e = 0; e < kEncodeCount; ++e) {
    Bytes b = encode_text(CodePage{0, static_cast<Encode>(e), true}, all);
    EXPECT_EQ(hex(b), "0A 7A") << encode_name(static_cast<Encode>(e));
  }
  // Malformed UTF-8 becomes U+FFFD, never raw bytes.
  EXPECT_EQ(hex(encode_text(CodePage{0, Encode::UTF_8, false}, "\xFF\x1B")), "EF BF BD");
}

TEST(Encoding, AccentRemoverTable) {
  int entries = 0;
  for (char32_t cp = 0; cp < 0x3000; ++cp)
    if (remove_accent(cp)) ++entries;
  // Pins the size of the table, so an entry lost or added by accident fails here even when the
  // samples below don't touch it.
  EXPECT_EQ(entries, 174);
  const std::pair<char32_t, const char*> some[] = {{0xC5, "A"}, {0x131, "i"}, {0x2193, "v"}, {0xC6, "AE"}, {0xE6, "ae"},
                                                   {0x2264, "<="}, {0x2030, "0/00"}, {0x221A, "sqrt"}, {0x00A3, "GBP"}};
  // A missing entry reads as "none", which fails as a plain text mismatch instead of reading an
  // empty optional.
  for (auto [cp, text] : some) EXPECT_EQ(remove_accent(cp).value_or("none"), text) << std::hex << static_cast<unsigned>(cp);
  for (char32_t none : {0xA0u, 0x110u, 0x178u, 0x100u + 0x08u})
    EXPECT_FALSE(remove_accent(none)) << std::hex << static_cast<unsigned>(none);
}

// Controls, the combining accent U+0301 and the zero-width space count as 1 here, not 0. Halfwidth
// katakana is 1, fullwidth Latin is 2, and U+17D8 is the one case of 3.
TEST(Encoding, DisplayWidth) {
  const std::pair<char32_t, int> cases[] = {
      {'a', 1},     {0x1F, 1},    {0x9F, 1},     {0xE9, 1},    {0x4E2D, 2},  {0x3042, 2},  {0xFF21, 2},
      {0xFF71, 1},  {0x1230, 1},  {0x135D, 1},   {0x0301, 1},  {0x200B, 1},  {0x1F1E6, 1}, {0x17D8, 3},
      {0xAC00, 2},  {0x1F600, 2}, {0x00A0, 1}};
  for (auto [cp, w] : cases) EXPECT_EQ(display_width(cp), w) << std::hex << static_cast<unsigned>(cp);
}
