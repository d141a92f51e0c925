/*
 * Turns UTF-8 text into the bytes a printer expects in its configured code page, one character at
 * a time. Text is decoded to code points, stripped of filtered controls, and each code point goes
 * to the chosen encoding; if that has no form for it, GBK is tried when allowed, and UTF-8 comes
 * last, so a character always yields some bytes. The accent remover is a separate path that
 * replaces characters by short ASCII text. Every character also carries its width in print
 * columns. The encoders keep no state between calls and look characters up in constant tables.
 */
#include "thermal_printer/encoding.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "encoding_tables.hpp"

namespace thermal_printer {

namespace {

// Indexed by the value of Encoding, so the order must follow that enum; a label in the wrong place
// would shift the names after it.
constexpr std::array<std::string_view, kEncodingCount> kLabels = {
    "utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",   "iso-8859-4",     "iso-8859-5",
    "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i", "iso-8859-10",    "iso-8859-13",
    "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "koi8-r",       "koi8-u",         "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252", "windows-1253",   "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
    "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",  "shift_jis",      "euc-kr",
    "x-user-defined"};

// Position of a single-byte encoding in tables::single_byte; -1 for the others.
int single_byte_slot(Encoding e) {
  switch (e) {
    case Encoding::Ibm866: return 0;
    case Encoding::Iso8859_2: return 1;
    case Encoding::Iso8859_3: return 2;
    case Encoding::Iso8859_4: return 3;
    case Encoding::Iso8859_5: return 4;
    case Encoding::Iso8859_6: return 5;
    case Encoding::Iso8859_7: return 6;
    // Both share one table: they have the same bytes and differ only in the direction of the text.
    case Encoding::Iso8859_8:
    case Encoding::Iso8859_8I: return 7;
    case Encoding::Iso8859_10: return 8;
    case Encoding::Iso8859_13: return 9;
    case Encoding::Iso8859_14: return 10;
    case Encoding::Iso8859_15: return 11;
    case Encoding::Iso8859_16: return 12;
    case Encoding::Koi8R: return 13;
    case Encoding::Koi8U: return 14;
    case Encoding::Macintosh: return 15;
    case Encoding::Windows874: return 16;
    case Encoding::Windows1250: return 17;
    case Encoding::Windows1251: return 18;
    case Encoding::Windows1252: return 19;
    case Encoding::Windows1253: return 20;
    case Encoding::Windows1254: return 21;
    case Encoding::Windows1255: return 22;
    case Encoding::Windows1256: return 23;
    case Encoding::Windows1257: return 24;
    case Encoding::Windows1258: return 25;
    case Encoding::XMacCyrillic: return 26;
    default: return -1;
  }
}

// Binary search, so cps must be sorted ascending, with pointers holding the matching entry at the
// same position. A pointer is the character's place in the encoding's table, from which the
// callers compute the bytes.
std::optional<std::uint16_t> pointer_of(const tables::CodeIndex& index, char32_t cp) {
  const std::uint32_t* end = index.cps + index.size;
  const std::uint32_t* it = std::lower_bound(index.cps, end, static_cast<std::uint32_t>(cp));
  if (it == end || *it != cp) return std::nullopt;
  return index.pointers[it - index.cps];
}

bool is_ascii(char32_t cp) { return cp < 0x80; }

// Sets no width; the public functions that hand out a character fill it in afterwards.
CharBytes one(std::uint8_t b) {
  CharBytes c;
  c.push(b);
  return c;
}
CharBytes two(unsigned a, unsigned b) {
  CharBytes c;
  c.push(static_cast<std::uint8_t>(a));
  c.push(static_cast<std::uint8_t>(b));
  return c;
}

// Picks the shortest form and trusts its callers to keep out surrogates and values above 0x10FFFF.
// The euro sign 0x20AC takes three bytes: E0 | 2, 80 | 02 and 80 | 2C, so E2 82 AC.
CharBytes utf8(char32_t cp) {
  CharBytes c;
  if (cp < 0x80) {
    c.push(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    c.push(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    c.push(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    c.push(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    c.push(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    c.push(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    c.push(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
    c.push(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    c.push(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    c.push(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
  return c;
}

std::optional<CharBytes> single_byte(int slot, char32_t cp) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  // The tables cover only the upper half, so pointer 0 stands for byte 0x80. The slot must not be
  // -1, which encode_with ensures by handling the other encodings itself.
  auto pointer = pointer_of(tables::single_byte[slot], cp);
  if (!pointer) return std::nullopt;
  return one(static_cast<std::uint8_t>(0x80 + *pointer));
}

// Compatibility pairs: the private-use code points these bytes decoded to before the index
// moved them to their standard code points still encode to the same bytes.
struct PuaPair {
  char32_t cp;
  std::uint8_t lead, trail;
};
constexpr PuaPair kGbPua[] = {
    {0xE78D, 0xA6, 0xD9}, {0xE78E, 0xA6, 0xDB}, {0xE78F, 0xA6, 0xDA}, {0xE790, 0xA6, 0xDC},
    {0xE791, 0xA6, 0xDD}, {0xE792, 0xA6, 0xDE}, {0xE793, 0xA6, 0xDF}, {0xE794, 0xA6, 0xEC},
    {0xE795, 0xA6, 0xED}, {0xE796, 0xA6, 0xF3}, {0xE81E, 0xFE, 0x59}, {0xE826, 0xFE, 0x61},
    {0xE82B, 0xFE, 0x66}, {0xE82C, 0xFE, 0x67}, {0xE832, 0xFE, 0x6D}, {0xE843, 0xFE, 0x7E},
    {0xE854, 0xFE, 0x90}, {0xE864, 0xFE, 0xA0}};

std::uint32_t gb18030_ranges_pointer(char32_t cp) {
  // This code point has a fixed pointer outside the ranges, so it must be caught before the
  // search.
  if (cp == 0xE7C7) return 7457;
  const std::uint32_t* begin = tables::gb18030_ranges_cp;
  const std::uint32_t* end = begin + tables::gb18030_ranges_size;
  // The last range whose code point is at most cp.
  const std::uint32_t* it = std::upper_bound(begin, end, static_cast<std::uint32_t>(cp));
  // Stepping back from upper_bound needs a first range that starts no higher than any code point
  // arriving here; otherwise the index would wrap below zero.
  std::size_t i = static_cast<std::size_t>(it - begin) - 1;
  // Within a range, pointers run in step with code points, so the distance from the range's start
  // is added to its first pointer.
  return tables::gb18030_ranges_pointer[i] + static_cast<std::uint32_t>(cp) - tables::gb18030_ranges_cp[i];
}

// Serves both encodings, which share the two-byte table; gbk switches on the one-byte euro sign
// and switches off the four-byte forms. The exceptions stand before the table lookup so that they
// win over it.
std::optional<CharBytes> gb18030(char32_t cp, bool gbk) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  // Refused up front, or GB18030 would go on to the ranges and give it four bytes.
  if (cp == 0xE5E5) return std::nullopt;
  if (gbk && cp == 0x20AC) return one(0x80);
  for (const auto& p : kGbPua)
    if (p.cp == cp) return two(p.lead, p.trail);
  if (auto pointer = pointer_of(tables::gb18030, cp)) {
    // Each lead byte has 190 trail bytes, from 0x40 to 0xFE without 0x7F. The offset jumps that
    // gap: pointer 253 is 1 * 190 + 63, so lead 0x82 and trail 63 + 0x41 = 0x80, while 62 would
    // give 0x7E.
    unsigned lead = *pointer / 190 + 0x81;
    unsigned trail = *pointer % 190;
    unsigned offset = trail < 0x3F ? 0x40 : 0x41;
    return two(lead, trail + offset);
  }
  // GBK ends with two bytes; the caller then falls back to another encoding.
  if (gbk) return std::nullopt;
  std::uint32_t pointer = gb18030_ranges_pointer(cp);
  CharBytes c;
  // The pointer is split like a number with mixed digits: the second and fourth bytes have 10
  // values from 0x30, the first and third start at 0x81, the third with 126 values. Pointer 7457
  // gives 0, 5, 115 and 7, so 81 35 F4 37.
  c.push(static_cast<std::uint8_t>(pointer / (10 * 126 * 10) + 0x81));
  pointer %= 10 * 126 * 10;
  c.push(static_cast<std::uint8_t>(pointer / (10 * 126) + 0x30));
  pointer %= 10 * 126;
  c.push(static_cast<std::uint8_t>(pointer / 10 + 0x81));
  c.push(static_cast<std::uint8_t>(pointer % 10 + 0x30));
  return c;
}

std::optional<CharBytes> big5(char32_t cp) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  auto pointer = pointer_of(tables::big5, cp);
  if (!pointer) return std::nullopt;
  // A lead byte has 157 trail bytes in two blocks, 0x40 to 0x7E and 0xA1 to 0xFE. Position 62
  // gives 0x7E, and 63 gives 63 + 0x62 = 0xA1.
  unsigned lead = *pointer / 157 + 0x81;
  unsigned trail = *pointer % 157;
  unsigned offset = trail < 0x3F ? 0x40 : 0x62;
  return two(lead, trail + offset);
}

std::optional<CharBytes> euc_jp(char32_t cp) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  // Yen sign and overline share the bytes of backslash and tilde, as in the Japanese variant of
  // ASCII.
  if (cp == 0xA5) return one(0x5C);
  if (cp == 0x203E) return one(0x7E);
  // Half-width katakana are two bytes, a fixed 0x8E and then the letter: 0xFF61 gives 8E A1.
  if (cp >= 0xFF61 && cp <= 0xFF9F) return two(0x8E, cp - 0xFF61 + 0xA1);
  // The minus sign is looked up as the full-width hyphen-minus, the form under which the table
  // knows this character.
  if (cp == 0x2212) cp = 0xFF0D;
  auto pointer = pointer_of(tables::jis0208, cp);
  if (!pointer) return std::nullopt;
  // The table is a grid of 94 by 94 and both bytes count from 0xA1, so pointer 95 gives A2 A2.
  return two(*pointer / 94 + 0xA1, *pointer % 94 + 0xA1);
}

// The ISO-2022-JP encoder on a one-character text: it starts and must end in the ASCII state.
std::optional<CharBytes> iso_2022_jp(char32_t cp) {
  CharBytes c;
  auto escape = [&c](std::uint8_t a, std::uint8_t b) {
    c.push(0x1B);
    c.push(a);
    c.push(b);
  };
  // Shift-out, shift-in and escape would switch the reader's character set in the middle of the
  // text, so they are refused although they are ASCII.
  if (cp == 0x0E || cp == 0x0F || cp == 0x1B) return std::nullopt;
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  if (cp == 0xA5 || cp == 0x203E) {
    escape(0x28, 0x4A);  // Roman
    // In the Roman set, 5C is the yen sign and 7E the overline. The escape after it is needed, or
    // the following ASCII text would be read in that set.
    c.push(cp == 0xA5 ? 0x5C : 0x7E);
    escape(0x28, 0x42);
    return c;
  }
  if (cp == 0x2212) cp = 0xFF0D;
  // This encoding has no half-width katakana, so the 63 letters are replaced by those in the table
  // before the lookup.
  if (cp >= 0xFF61 && cp <= 0xFF9F) cp = tables::iso2022jp_katakana[cp - 0xFF61];
  auto pointer = pointer_of(tables::jis0208, cp);
  if (!pointer) return std::nullopt;
  escape(0x24, 0x42);  // jis0208
  // The same grid as in euc_jp, but counted from 0x21, which keeps the bytes in seven bits. With
  // an escape of three bytes on either side, one character takes 8 bytes, which CharBytes has to
  // hold.
  c.push(static_cast<std::uint8_t>(*pointer / 94 + 0x21));
  c.push(static_cast<std::uint8_t>(*pointer % 94 + 0x21));
  escape(0x28, 0x42);
  return c;
}

std::optional<CharBytes> shift_jis(char32_t cp) {
  // Byte 0x80 stands for itself here, in addition to ASCII.
  if (is_ascii(cp) || cp == 0x80) return one(static_cast<std::uint8_t>(cp));
  if (cp == 0xA5) return one(0x5C);
  if (cp == 0x203E) return one(0x7E);
  // Half-width katakana take one byte each, 0xA1 to 0xDF, which is why no lead byte below may fall
  // into that span.
  if (cp >= 0xFF61 && cp <= 0xFF9F) return one(static_cast<std::uint8_t>(cp - 0xFF61 + 0xA1));
  if (cp == 0x2212) cp = 0xFF0D;
  auto pointer = pointer_of(tables::shift_jis, cp);
  if (!pointer) return std::nullopt;
  unsigned lead = *pointer / 188;
  // Leads 0 to 30 become 0x81 to 0x9F; from 31 on the offset jumps over the katakana bytes, so 31
  // gives 0xE0.
  unsigned lead_offset = lead < 0x1F ? 0x81 : 0xC1;
  unsigned trail = *pointer % 188;
  // Trail bytes leave out 0x7F: 62 gives 0x7E and 63 gives 0x80.
  unsigned offset = trail < 0x3F ? 0x40 : 0x41;
  return two(lead + lead_offset, trail + offset);
}

std::optional<CharBytes> euc_kr(char32_t cp) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  auto pointer = pointer_of(tables::euc_kr, cp);
  if (!pointer) return std::nullopt;
  // There is no gap in the trail bytes here: 190 consecutive values start at 0x41.
  return two(*pointer / 190 + 0x81, *pointer % 190 + 0x41);
}

std::optional<CharBytes> x_user_defined(char32_t cp) {
  if (is_ascii(cp)) return one(static_cast<std::uint8_t>(cp));
  // The upper 128 bytes live in a private-use block, so 0xF780 goes back to 0x80 and 0xF7FF to
  // 0xFF.
  if (cp >= 0xF780 && cp <= 0xF7FF) return one(static_cast<std::uint8_t>(cp - 0xF780 + 0x80));
  return std::nullopt;
}

// A character and its ASCII substitute, which may be longer than one letter, as "EUR" for the euro
// sign.
struct Accent {
  char32_t cp;
  const char* text;
};
// Sorted by code point.
constexpr Accent kAccents[] = {
    {0x00A1, "!"},   {0x00A2, "c"},    {0x00A3, "GBP"},  {0x00A5, "JPY"},  {0x00A7, "S"},    {0x00A9, "(C)"},
    {0x00AA, "a"},   {0x00AB, "\""},   {0x00AC, "!"},    {0x00AE, "(R)"},  {0x00B0, "o"},    {0x00B1, "+/-"},
    {0x00B5, "u"},   {0x00B6, "P"},    {0x00B7, "."},    {0x00BA, "o"},    {0x00BB, "\""},   {0x00BC, "1/4"},
    {0x00BD, "1/2"}, {0x00BE, "3/4"},  {0x00BF, "?"},    {0x00C0, "A"},    {0x00C1, "A"},    {0x00C2, "A"},
    {0x00C3, "A"},   {0x00C4, "A"},    {0x00C5, "A"},    {0x00C6, "AE"},   {0x00C7, "C"},    {0x00C8, "E"},
    {0x00C9, "E"},   {0x00CA, "E"},    {0x00CB, "E"},    {0x00CC, "I"},    {0x00CD, "I"},    {0x00CE, "I"},
    {0x00CF, "I"},   {0x00D0, "D"},    {0x00D1, "N"},    {0x00D2, "O"},    {0x00D3, "O"},    {0x00D4, "O"},
    {0x00D5, "O"},   {0x00D6, "O"},    {0x00D7, "x"},    {0x00D8, "O"},    {0x00D9, "U"},    {0x00DA, "U"},
    {0x00DB, "U"},   {0x00DC, "U"},    {0x00DD, "Y"},    {0x00DE, "TH"},   {0x00DF, "ss"},   {0x00E0, "a"},
    {0x00E1, "a"},   {0x00E2, "a"},    {0x00E3, "a"},    {0x00E4, "a"},    {0x00E5, "a"},    {0x00E6, "ae"},
    {0x00E7, "c"},   {0x00E8, "e"},    {0x00E9, "e"},    {0x00EA, "e"},    {0x00EB, "e"},    {0x00EC, "i"},
    {0x00ED, "i"},   {0x00EE, "i"},    {0x00EF, "i"},    {0x00F0, "d"},    {0x00F1, "n"},    {0x00F2, "o"},
    {0x00F3, "o"},   {0x00F4, "o"},    {0x00F5, "o"},    {0x00F6, "o"},    {0x00F7, "/"},    {0x00F8, "o"},
    {0x00F9, "u"},   {0x00FA, "u"},    {0x00FB, "u"},    {0x00FC, "u"},    {0x00FD, "y"},    {0x00FE, "th"},
    {0x00FF, "y"},   {0x0100, "A"},    {0x0101, "a"},    {0x0102, "A"},    {0x0103, "a"},    {0x0104, "A"},
    {0x0105, "a"},   {0x0106, "C"},    {0x0107, "c"},    {0x010C, "C"},    {0x010D, "c"},    {0x010E, "D"},
    {0x010F, "d"},   {0x0112, "E"},    {0x0113, "e"},    {0x0118, "E"},    {0x0119, "e"},    {0x011A, "E"},
    {0x011B, "e"},   {0x011E, "G"},    {0x011F, "g"},    {0x012A, "I"},    {0x012B, "i"},    {0x012D, "i"},
    {0x0131, "i"},   {0x0139, "L"},    {0x013A, "l"},    {0x013D, "L"},    {0x013E, "l"},    {0x0141, "L"},
    {0x0142, "l"},   {0x0143, "N"},    {0x0144, "n"},    {0x0147, "N"},    {0x0148, "n"},    {0x014C, "O"},
    {0x014D, "o"},   {0x0150, "O"},    {0x0151, "o"},    {0x0152, "OE"},   {0x0153, "oe"},   {0x0156, "R"},
    {0x0157, "r"},   {0x0158, "R"},    {0x0159, "r"},    {0x015A, "S"},    {0x015B, "s"},    {0x015E, "S"},
    {0x015F, "s"},   {0x0160, "S"},    {0x0161, "s"},    {0x0162, "T"},    {0x0163, "t"},    {0x0164, "T"},
    {0x0165, "t"},   {0x016A, "U"},    {0x016B, "u"},    {0x016E, "U"},    {0x016F, "u"},    {0x0170, "U"},
    {0x0171, "u"},   {0x0179, "Z"},    {0x017A, "z"},    {0x017B, "Z"},    {0x017C, "z"},    {0x017D, "Z"},
    {0x017E, "z"},   {0x2013, "-"},    {0x2014, "-"},    {0x2018, "'"},    {0x2019, "'"},    {0x201C, "\""},
    {0x201D, "\""},  {0x2020, "+"},    {0x2021, "++"},   {0x2022, "*"},    {0x2026, "..."},  {0x2030, "0/00"},
    {0x20AC, "EUR"}, {0x2122, "(TM)"}, {0x2190, "<-"},   {0x2191, "^"},    {0x2192, "->"},   {0x2193, "v"},
    {0x221A, "sqrt"}, {0x221E, "inf"}, {0x2248, "~"},    {0x2260, "!="},   {0x2264, "<="},   {0x2265, ">="}};
// An entry lost or added by accident stops the build. The order is not checked here, yet
// remove_accent depends on it.
static_assert(std::size(kAccents) == 174);

}  // namespace

std::string_view encoding_label(Encoding e) { return kLabels[static_cast<std::size_t>(e)]; }

// Empty only for the accent remover, which is no encoding; encode_char takes that as the sign to
// use the substitutes.
std::optional<Encoding> encoding_for(Encode e) {
  switch (e) {
    case Encode::BIG5: return Encoding::Big5;
    case Encode::EUC_JP: return Encoding::EucJp;
    case Encode::EUC_KR: return Encoding::EucKr;
    case Encode::GBK: return Encoding::Gbk;
    case Encode::GB18030: return Encoding::Gb18030;
    case Encode::IBM866: return Encoding::Ibm866;
    case Encode::ISO_2022_JP: return Encoding::Iso2022Jp;
    case Encode::ISO_8859_2: return Encoding::Iso8859_2;
    case Encode::ISO_8859_3: return Encoding::Iso8859_3;
    case Encode::ISO_8859_4: return Encoding::Iso8859_4;
    case Encode::ISO_8859_5: return Encoding::Iso8859_5;
    case Encode::ISO_8859_6: return Encoding::Iso8859_6;
    case Encode::ISO_8859_7: return Encoding::Iso8859_7;
    case Encode::ISO_8859_8: return Encoding::Iso8859_8;
    case Encode::ISO_8859_8_I: return Encoding::Iso8859_8I;
    case Encode::ISO_8859_10: return Encoding::Iso8859_10;
    case Encode::ISO_8859_13: return Encoding::Iso8859_13;
    case Encode::ISO_8859_14: return Encoding::Iso8859_14;
    case Encode::ISO_8859_15: return Encoding::Iso8859_15;
    case Encode::ISO_8859_16: return Encoding::Iso8859_16;
    case Encode::KOI8_R: return Encoding::Koi8R;
    case Encode::KOI8_U: return Encoding::Koi8U;
    case Encode::SHIFT_JIS: return Encoding::ShiftJis;
    // The standard's output encoding of these three is UTF-8: the printer never gets UTF-16.
    case Encode::UTF_16BE:
    case Encode::UTF_16LE:
    case Encode::REPLACEMENT:
    case Encode::UTF_8: return Encoding::Utf8;
    case Encode::MACINTOSH: return Encoding::Macintosh;
    case Encode::X_MAC_CYRILLIC: return Encoding::XMacCyrillic;
    case Encode::WINDOWS_1250: return Encoding::Windows1250;
    case Encode::WINDOWS_1251: return Encoding::Windows1251;
    case Encode::WINDOWS_1252: return Encoding::Windows1252;
    case Encode::WINDOWS_1253: return Encoding::Windows1253;
    case Encode::WINDOWS_1254: return Encoding::Windows1254;
    case Encode::WINDOWS_1255: return Encoding::Windows1255;
    case Encode::WINDOWS_1256: return Encoding::Windows1256;
    case Encode::WINDOWS_1257: return Encoding::Windows1257;
    case Encode::WINDOWS_1258: return Encoding::Windows1258;
    case Encode::WINDOWS_874: return Encoding::Windows874;
    case Encode::X_USER_DEFINED: return Encoding::XUserDefined;
    case Encode::ACCENT_REMOVER: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<CharBytes> encode_with(Encoding encoding, char32_t cp) {
  // Values that are no characters are refused for every encoding here, so the encoders behind the
  // switch need no check of their own.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  switch (encoding) {
    case Encoding::Utf8: return utf8(cp);
    case Encoding::Gbk: return gb18030(cp, true);
    case Encoding::Gb18030: return gb18030(cp, false);
    case Encoding::Big5: return big5(cp);
    case Encoding::EucJp: return euc_jp(cp);
    case Encoding::Iso2022Jp: return iso_2022_jp(cp);
    case Encoding::ShiftJis: return shift_jis(cp);
    case Encoding::EucKr: return euc_kr(cp);
    case Encoding::XUserDefined: return x_user_defined(cp);
    // The encodings left over are the single-byte ones, each of which has a slot.
    default: return single_byte(single_byte_slot(encoding), cp);
  }
}

// The text returned points at a string literal, so it stays valid for as long as the program runs.
std::optional<std::string_view> remove_accent(char32_t cp) {
  auto it = std::lower_bound(std::begin(kAccents), std::end(kAccents), cp,
                             [](const Accent& a, char32_t c) { return a.cp < c; });
  // lower_bound stops at the first entry not below cp, which may be a different character: 0x00A4
  // lands on 0x00A5 and has no substitute.
  if (it == std::end(kAccents) || it->cp != cp) return std::nullopt;
  return std::string_view(it->text);
}

CharBytes encode_replacement(char32_t cp) {
  // An invalid value is replaced by U+FFFD and so printed as EF BF BD, which leaves this function
  // with no failing case.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  CharBytes c = utf8(cp);
  c.width = static_cast<std::uint8_t>(display_width(cp));
  return c;
}

// GBK is tried first only when the printer is set to use it; what GBK lacks ends as UTF-8 like the
// rest.
CharBytes encode_fallback(bool use_gbk, char32_t cp) {
  if (use_gbk) {
    if (auto c = encode_with(Encoding::Gbk, cp)) {
      c->width = static_cast<std::uint8_t>(display_width(cp));
      return *c;
    }
  }
  return encode_replacement(cp);
}

CharBytes encode_char(bool use_gbk, Encode encode, char32_t cp) {
  if (auto encoding = encoding_for(encode)) {
    if (auto c = encode_with(*encoding, cp)) {
      c->width = static_cast<std::uint8_t>(display_width(cp));
      return *c;
    }
    // The chosen encoding has no form for the character, so its bytes may come from another one
    // than those of its neighbours.
    return encode_fallback(use_gbk, cp);
  }
  if (auto text = remove_accent(cp)) {
    CharBytes c;
    for (char ch : *text) c.push(static_cast<std::uint8_t>(ch));
    // The width is that of the substitute, not of the character: the euro sign becomes "EUR" and
    // takes 3 columns, which a layout has to know.
    c.width = static_cast<std::uint8_t>(text->size());
    return c;
  }
  // The substitutes start at 0x00A1, so plain ASCII is not found above and passes as it is.
  if (cp < 0x80) {
    CharBytes c = one(static_cast<std::uint8_t>(cp));
    c.width = 1;
    return c;
  }
  // Characters with neither a substitute nor an ASCII form, such as Chinese ones, still get
  // printed through the fallback.
  return encode_fallback(use_gbk, cp);
}

// Accepts any bytes: each one that starts no valid sequence becomes one U+FFFD and decoding
// resumes at the next. A text ending in E2 82 thus gives two of them.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough without growing.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes. It catches overlong forms: C0 80 decodes to
    // 0, below 0x80, and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    // The length is tested before any following byte is read, which keeps the loop inside the
    // text. It stays 0 for a stray continuation byte or a lead of F8 and above.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values past the end of Unicode can be well formed as bit patterns, so they
    // are tested on the finished value.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a valid character right after a broken sequence is not lost.
      ++i;
    }
  }
  return out;
}

std::u32string printable_code_points(std::string_view utf8_text) {
  std::u32string cps = decode_utf8(utf8_text);
  // Filtering works on code points rather than bytes, so that a byte inside a longer sequence is
  // not mistaken for a control.
  std::erase_if(cps, is_filtered_control);
  return cps;
}

void append_utf8(std::string& out, char32_t cp) {
  CharBytes c = encode_replacement(cp);
  // Only the first size bytes belong to the character; the array is larger.
  out.append(reinterpret_cast<const char*>(c.data.data()), c.size);
}

Bytes encode_text(const CodePage& options, std::string_view text) {
  Bytes out;
  // A first guess only: in ISO-2022-JP a kanji of three UTF-8 bytes becomes 8, and the vector then
  // grows.
  out.reserve(text.size());
  for (char32_t cp : printable_code_points(text)) {
    // Each character is encoded on its own and leaves no shift state open, so the results can
    // simply be joined.
    CharBytes c = encode_char(options.use_gbk, options.encode, cp);
    out.insert(out.end(), c.data.begin(), c.data.begin() + c.size);
  }
  return out;
}

int display_width(char32_t cp) {
  // Controls and Latin text up to here count one column without asking the library, which reports
  // controls as zero wide.
  if (cp <= 0x9F) return 1;
  // Set by hand because the result below is never more than 2.
  if (cp == 0x17D8) return 3;
  if (cp >= 0x1F1E6 && cp <= 0x1F1FF) return 1;  // regional indicators
  // Keeps invalid values away from the library call.
  if (cp > 0x10FFFF) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  // Combining marks have width 0 in the library but count as one column here, so the result is at
  // least 1.
  return w >= 2 ? 2 : 1;
}

}  // namespace thermal_printer
