#pragma once
// Text to printer bytes, one character at a time: the Encoding Standard's encoders (tables built
// from its index data), the accent remover, the GBK second try and the UTF-8 last resort. Also the
// display width that table layout counts with.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "thermal_printer/model.hpp"

namespace thermal_printer {

using Bytes = std::vector<std::uint8_t>;

// The text encodings of the standard that a job can name (several names share one).
enum class Encoding {
  Utf8, Ibm866, Iso8859_2, Iso8859_3, Iso8859_4, Iso8859_5, Iso8859_6, Iso8859_7, Iso8859_8, Iso8859_8I,
  Iso8859_10, Iso8859_13, Iso8859_14, Iso8859_15, Iso8859_16, Koi8R, Koi8U, Macintosh, Windows874,
  Windows1250, Windows1251, Windows1252, Windows1253, Windows1254, Windows1255, Windows1256, Windows1257,
  Windows1258, XMacCyrillic, Gbk, Gb18030, Big5, EucJp, Iso2022Jp, ShiftJis, EucKr, XUserDefined
};
inline constexpr int kEncodingCount = 37;
// The standard's label of the encoding ("windows-1252", "shift_jis", ...).
std::string_view encoding_label(Encoding e);

// The bytes of one character (at most the eight of an ISO-2022-JP round trip) and its columns.
struct CharBytes {
  std::array<std::uint8_t, 8> data{};
  std::uint8_t size = 0;
  std::uint8_t width = 1;
  std::span<const std::uint8_t> bytes() const { return {data.data(), size}; }
  void push(std::uint8_t b) { data[size++] = b; }
};

std::optional<Encoding> encoding_for(Encode e);

// The standard's encoder run on a one-character text with a fresh state; none where the
// standard would report the character unmappable. width is left at 1.
std::optional<CharBytes> encode_with(Encoding encoding, char32_t cp);

std::optional<std::string_view> remove_accent(char32_t cp);
CharBytes encode_replacement(char32_t cp);
CharBytes encode_fallback(bool use_gbk, char32_t cp);
CharBytes encode_char(bool use_gbk, Encode encode, char32_t cp);

// Controls that must never reach the printer from a text: C0 code points other than line feed.
// (A menu name holding ESC p would otherwise open the drawer.)
inline bool is_filtered_control(char32_t cp) { return cp < 0x20 && cp != 0x0A; }

// UTF-8 to code points; a malformed sequence becomes U+FFFD. Filtered controls are dropped.
std::u32string printable_code_points(std::string_view utf8);
std::u32string decode_utf8(std::string_view utf8);
void append_utf8(std::string& out, char32_t cp);

Bytes encode_text(const CodePage& options, std::string_view text);

// Columns a code point takes on the printer: 1 to 3.
int display_width(char32_t cp);

}  // namespace thermal_printer
