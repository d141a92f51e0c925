#pragma once
// Tables generated at build time from the Encoding Standard's index data (gen_encoding_tables.mjs).
#include <cstddef>
#include <cstdint>

namespace thermal_printer::tables {

// Code point -> pointer, sorted by code point, one pointer per code point (the one the encoder uses).
struct CodeIndex {
  const std::uint32_t* cps;
  const std::uint16_t* pointers;
  std::size_t size;
};

inline constexpr std::size_t kSingleByteCount = 27;
extern const CodeIndex single_byte[kSingleByteCount];
extern const CodeIndex jis0208;
extern const CodeIndex shift_jis;
extern const CodeIndex euc_kr;
extern const CodeIndex gb18030;
extern const CodeIndex big5;

extern const std::uint32_t gb18030_ranges_pointer[];
extern const std::uint32_t gb18030_ranges_cp[];
extern const std::size_t gb18030_ranges_size;

extern const std::uint16_t iso2022jp_katakana[63];

}  // namespace thermal_printer::tables
