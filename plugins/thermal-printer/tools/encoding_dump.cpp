// Writes what one of our encoders makes of every Unicode scalar value, for check_encodings.mjs.
//   thermal-encoding-dump --labels          the encodings' labels, one a line
//   thermal-encoding-dump LABEL OUT         records (code point u32 LE, length u8, bytes) for every
//                                           code point the encoder can represent
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "thermal_printer/encoding.hpp"

using namespace thermal_printer;

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--labels") == 0) {
    for (int i = 0; i < kEncodingCount; ++i) std::printf("%s\n", std::string(encoding_label(static_cast<Encoding>(i))).c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: thermal-encoding-dump --labels | LABEL OUT\n");
    return 2;
  }
  int found = -1;
  for (int i = 0; i < kEncodingCount; ++i)
    if (encoding_label(static_cast<Encoding>(i)) == argv[1]) found = i;
  if (found < 0) {
    std::fprintf(stderr, "unknown encoding %s\n", argv[1]);
    return 2;
  }
  std::vector<unsigned char> out;
  out.reserve(8 << 20);
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    auto c = encode_with(static_cast<Encoding>(found), cp);
    if (!c) continue;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(cp >> (8 * k)));
    out.push_back(c->size);
    out.insert(out.end(), c->data.begin(), c->data.begin() + c->size);
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
