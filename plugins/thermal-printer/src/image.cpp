/*
 * Turns a base64 picture into the bytes of an ESC/POS raster command. image_section picks the
 * target width, then the data passes through base64 decoding, stb_image, the EXIF orientation,
 * scaling, grey conversion and a black-or-white step before raster_command packs it eight dots to
 * a byte. Orientation comes before scaling because the target width applies to the upright
 * picture. Sizes are checked from the header before pixels are decoded, and a failing stage
 * returns an error text that the later stages pass up. The functions keep no state of their own
 * between calls.
 */
#include "thermal_printer/image.hpp"

#include <libexif/exif-data.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace thermal_printer {

namespace {

// Shared by the check made ahead of the decoder and by the decoder's own failures, so both read
// the same to the user.
constexpr const char* kDamaged = "the file is damaged or incomplete";

std::string hex_byte(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// The -1 also covers '=', whitespace and the URL-safe symbols '-' and '_'; base64_decode handles
// valid padding before it asks here.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes are widened before shifting because a promoted int would overflow on a first byte of
// 0x80 or more. The caller must make sure four bytes are there.
std::uint32_t read_u32be(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(const Bytes& b) { return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0; }

// Walks a JPEG's segments up to the image data, handing each one's marker and body to `visit`
// until it returns true; false when no segment was taken.
template <class Visit>
bool walk_jpeg_segments(const Bytes& b, Visit visit) {
  const std::size_t n = b.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (b[i] != 0xFF) return false;
    std::uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone. Reading a length after them would take the next marker's bytes
    // for a size and lose the walk.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // image data: nothing more to find
    // The length counts its own two bytes but not the marker: a length of 16 means a 14-byte body,
    // and the next marker lies 18 bytes after this one. Anything below 2 is malformed, and a
    // segment that runs past the end of the file stops the walk.
    std::size_t len = (std::size_t(b[i + 2]) << 8) | b[i + 3];
    if (len < 2 || i + 2 + len > n) return false;
    if (visit(marker, std::span<const std::uint8_t>(b.data() + i + 4, len - 2))) return true;
    i += 2 + len;
  }
  return false;
}

// The TIFF structure that carries the EXIF block, found in its container; empty when none.
std::span<const std::uint8_t> exif_tiff(const Bytes& b) {
  // A file that is itself TIFF is taken whole. The returned span points into b, so it must not
  // outlive it.
  const std::size_t n = b.size();
  if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
    return {b.data(), n};
  std::span<const std::uint8_t> found;
  if (walk_jpeg_segments(b, [&](std::uint8_t marker, std::span<const std::uint8_t> seg) {
        // The APP1 segment "Exif\0\0"
        if (marker != 0xE1 || seg.size() < 6 || std::memcmp(seg.data(), "Exif\0\0", 6) != 0) return false;
        found = seg.subspan(6);
        return true;
      }))
    return found;
  if (is_png(b)) {  // PNG: the eXIf chunk
    std::size_t i = 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each. The loop
    // condition keeps n - i - 12 from going below zero, and comparing len with that remainder
    // avoids a sum that could overflow.
    while (i + 12 <= n) {
      std::uint32_t len = read_u32be(b.data() + i);
      if (len > n - i - 12) return {};
      const std::uint8_t* type = b.data() + i + 4;
      if (std::memcmp(type, "eXIf", 4) == 0) return {b.data() + i + 8, len};
      // The search ends at the image data, so an eXIf chunk placed after it is not found and the
      // picture keeps its stored orientation.
      if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return {};
      i += 12 + std::size_t(len);
    }
  }
  return {};
}

// The sides are 64-bit so that their product cannot wrap: a PNG header can declare up to 32 bits
// for each side, and too_large multiplies them.
struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size a PNG or JPEG header declares, read without the decoder: the decoder refuses the
// header of a picture too large for it without saying how large it is.
std::optional<Size> declared_size(const Bytes& b) {
  if (is_png(b)) {
    // After the 8-byte signature come a 4-byte length and the type at offset 12, which puts the
    // width at 16 and the height at 20; hence the minimum of 24 bytes.
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return Size{read_u32be(b.data() + 16), read_u32be(b.data() + 20)};
  }
  std::optional<Size> size;
  walk_jpeg_segments(b, [&](std::uint8_t marker, std::span<const std::uint8_t> seg) {
    // A start-of-frame segment (every SOFn but DHT C4, JPG C8 and DAC CC): precision, height, width.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame || seg.size() < 5) return false;
    // Height comes first in the segment: a body starting 08 04 38 07 80 is 1920 wide and 1080
    // high.
    size = Size{(std::uint64_t(seg[3]) << 8) | seg[4], (std::uint64_t(seg[1]) << 8) | seg[2]};
    return true;
  });
  return size;
}

// A JPEG whose Huffman table declares more than 256 codes. The decoder we link (stb_image 2.27)
// writes such a table past its arrays, so these files never reach it. Markers are walked from the
// start; entropy-coded data after a scan header is skipped (progressive files define tables
// between scans).
bool jpeg_huffman_overflow(const Bytes& b) {
  const std::size_t n = b.size();
  // The decoder takes any run of fill bytes before the start marker.
  std::size_t i = 0;
  while (i < n && b[i] == 0xFF) ++i;
  if (i == 0 || i >= n || b[i] != 0xD8) return false;
  ++i;
  while (i + 1 < n) {
    if (b[i] != 0xFF) {
      ++i;  // entropy-coded data or garbage between segments
      continue;
    }
    const std::uint8_t m = b[i + 1];
    if (m == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    i += 2;
    // Inside a scan, FF 00 stands for a data byte FF, and D0 to D7 are restart markers. Skipping
    // them keeps the walk going to tables defined after the scan.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // no length follows
    if (m == 0xD9) return false;                                    // end of image
    if (i + 2 > n) return false;
    const std::size_t len = (std::size_t(b[i]) << 8) | b[i + 1];
    if (len < 2) return false;
    // Cut to the file size so a segment that claims more than is left ends the outer loop. The
    // table walk below still uses the full claimed length.
    const std::size_t end = std::min(n, i + len);
    if (m == 0xC4) {
      // Walked as the decoder walks it: it reads by the segment's length, not by the file's end,
      // and a byte past the end reads as 0.
      auto at = [&](std::size_t k) -> std::size_t { return k < n ? b[k] : 0; };
      // One segment can hold several tables, each made of an id byte, 16 counts and as many
      // symbols as the counts add up to. With a length of 31, left starts at 29; a table of 12
      // codes takes 17 + 12 and brings it to 0.
      long left = static_cast<long>(len) - 2;
      std::size_t t = i + 2;
      while (left > 0) {
        const std::size_t q = at(t);
        if ((q >> 4) > 1 || (q & 15) > 3) break;  // the decoder refuses the table here
        std::size_t codes = 0;
        for (std::size_t k = 1; k <= 16; ++k) codes += at(t + k);
        if (codes > 256) return true;
        t += 17 + codes;
        left -= static_cast<long>(17 + codes);
      }
    }
    i = end;
  }
  return false;
}

// Starts like one of the formats the decoder reads (PNG, JPEG, GIF, BMP).
bool known_signature(const Bytes& b) {
  // The size is compared first so that a short file is never read past its end. The result only
  // picks the error text in decode_image; it does not decide what gets decoded.
  auto starts = [&](std::string_view s) { return b.size() >= s.size() && std::memcmp(b.data(), s.data(), s.size()) == 0; };
  return is_png(b) || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a") || starts("BM");
}

bool too_large(Size s) {
  return s.width > kMaxImageSide || s.height > kMaxImageSide || s.width * s.height > kMaxImagePixels;
}

std::string too_large_text(Size s) {
  return "the image is too large (" + std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels)";
}

// What the decoder's failure means for the person printing: its own reasons are terse words
// ("outofdata", "bad zlib header") or, for a chunk cut short, an empty string.
std::string decode_failure_text() {
  // stb_image keeps just the latest failure reason, so this must run before another call into the
  // decoder.
  const char* reason = stbi_failure_reason();
  if (reason && std::string_view(reason) == "outofmem") return "there is not enough memory to decode the image";
  return kDamaged;
}

// Lanczos window of three lobes: 1 at the centre, 0 from distance 3 on. The small-x case avoids
// dividing zero by zero. Some weights are negative, for example about -0.135 at x = 1.5, which is
// why resized values can leave the 0 to 255 range.
float lanczos3(float x) {
  x = std::fabs(x);
  if (x >= 3.0f) return 0.0f;
  if (x < 1e-6f) return 1.0f;
  const float pi = std::numbers::pi_v<float>;
  float px = pi * x;
  return (std::sin(px) / px) * (std::sin(px / 3.0f) / (px / 3.0f));
}

// Weights of one output sample over the input run [first, first + count).
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] per output, packed
  std::vector<std::size_t> offset;
};

// Shrinking widens the filter by the ratio so that skipped input still contributes; enlarging
// keeps it at three samples each side. From 100 to 50 the ratio is 2 and the support 6: output 10
// is centred at 21 and reads samples 15 to 26, twelve in all.
Taps taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float scale = std::max(ratio, 1.0f);
  const float support = 3.0f * scale;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  for (std::uint32_t o = 0; o < dst; ++o) {
    float center = (static_cast<float>(o) + 0.5f) * ratio;
    auto lo = static_cast<std::int64_t>(std::floor(center - support));
    auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, src);
    // If clamping to the picture leaves an empty run, one sample is taken instead, so an output
    // always has a weight as long as src is not zero.
    if (hi <= lo) hi = std::min<std::int64_t>(lo + 1, src), lo = hi - 1;
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = static_cast<std::uint32_t>(hi - lo);
    t.offset[o] = t.weights.size();
    float sum = 0.0f;
    for (std::int64_t i = lo; i < hi; ++i) {
      // Sample i covers i to i + 1, so its centre is at i + 0.5. Dividing by scale stretches the
      // kernel to match the support.
      float w = lanczos3((static_cast<float>(i) - center + 0.5f) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // Making the weights add up to 1 keeps flat areas at their value, also at the edges where part
    // of the run is cut off: a row of 200s stays 200.
    if (sum != 0.0f)
      for (std::size_t k = t.offset[o]; k < t.weights.size(); ++k) t.weights[k] /= sum;
  }
  return t;
}

// Clamping comes before the cast because converting an out-of-range float to a byte is undefined.
// Overshoot such as -3 becomes 0 and 260 becomes 255.
std::uint8_t to_byte(float v) {
  v = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

// The value is the operand of ESC a in raster_command: 0 left, 1 centre, 2 right. Unknown or empty
// text centres the image.
std::uint8_t image_align_byte(std::string_view align) {
  if (align == "left") return 0;
  if (align == "right") return 2;
  return 1;
}

// Bit 0 doubles the width and bit 1 the height, so "quadruple" is both. Unknown text prints at
// normal size.
std::uint8_t image_mode_byte(std::string_view size) {
  if (size == "double_width") return 1;
  if (size == "double_height") return 2;
  if (size == "quadruple") return 3;
  return 0;
}

// Accepts a data URL or bare base64. "data:image/png;base64,AAAA" yields "AAAA", text without a
// comma is returned whole, and anything from a second comma on is dropped. The view points into
// data.
std::string_view image_payload(std::string_view data) {
  auto comma = data.find(',');
  if (comma == std::string_view::npos) return data;
  std::string_view rest = data.substr(comma + 1);
  auto next = rest.find(',');
  return next == std::string_view::npos ? rest : rest.substr(0, next);
}

// Strict decoding: whitespace and missing padding are errors, and the message gives the offset
// within the payload. Empty text decodes to an empty result without an error.
shell::Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return shell::err("invalid length " + std::to_string(text.size()) + " (base64 comes in groups of four)");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      // Padding counts only in the third and fourth place of the last group. Once one '=' has been
      // seen, the check below rejects any other symbol after it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = base64_value(c)) < 0)
        return shell::err("invalid " + (c == '=' ? std::string("padding") : "character " + hex_byte(c)) +
                          " at offset " + std::to_string(i + k));
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4, 0, which is 0x4D6100, and yields the
    // bytes 4D 61. "TWF=" would leave 0x40 in the low byte and is refused, with the offset of the
    // F.
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | v[3];
    // Bits past the data must be zero: only one text stands for each byte string.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF)))
      return shell::err("invalid last symbol at offset " + std::to_string(i + 3 - pad));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// The decoder takes its length as an int, so the size is checked before the cast. The Huffman
// check has to stay ahead of both stb_image calls.
shell::Result<Pixels> decode_image(const Bytes& bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return shell::err("the image file is too large (" + std::to_string(bytes.size()) + " bytes)");
  const auto* data = bytes.data();
  const int len = static_cast<int>(bytes.size());
  if (jpeg_huffman_overflow(bytes)) return shell::err(kDamaged);
  int w = 0, h = 0, comp = 0;
  // The size comes from the header, before anything is decoded or allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    // The header was refused, so the most specific reason is tried first: a declared size over the
    // limit, then a known format that cannot be read, and last data in no known format.
    if (auto declared = declared_size(bytes); declared && too_large(*declared))
      return shell::err(too_large_text(*declared));
    if (known_signature(bytes)) return shell::err(kDamaged);
    return shell::err("the data is not a PNG, JPEG, GIF or BMP image");
  }
  const Size size{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
  if (too_large(size)) return shell::err(too_large_text(size));
  // The final 0 asks for the channels the file has, one to four, so the later steps branch on
  // p.channels. The pointer frees the decoder's buffer on each way out.
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(data, len, &w, &h, &comp, 0), stbi_image_free);
  if (!px) return shell::err(decode_failure_text());
  Pixels p;
  p.width = static_cast<std::uint32_t>(w);
  p.height = static_cast<std::uint32_t>(h);
  p.channels = comp;
  p.data.assign(px.get(), px.get() + std::size_t(w) * std::size_t(h) * std::size_t(comp));
  return p;
}

// Returns 1 to 8 as stored in the file, or 0 when there is no usable value. apply_orientation
// leaves the picture alone for both 0 and 1.
int exif_orientation(const Bytes& bytes) {
  auto tiff = exif_tiff(bytes);
  if (tiff.size() < 8) return 0;
  // libexif reads an APP1 body: the "Exif\0\0" head, then the TIFF structure.
  Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  std::unique_ptr<ExifData, void (*)(ExifData*)> ed(exif_data_new(), exif_data_unref);
  if (!ed) return 0;
  // Read the tags as stored: no repairs, no dropping of tags libexif does not know.
  exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(ed.get(), app1.data(), static_cast<unsigned int>(app1.size()));
  // Only the main image's directory is read; an orientation stored for the embedded thumbnail does
  // not count. The entry belongs to ed and must not be used after it.
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!e || !e->data || e->components < 1) return 0;
  ExifByteOrder order = exif_data_get_byte_order(ed.get());
  long value = 0;
  // The tag may be stored as a byte, short or long, and each is read only after its size is
  // checked. Byte order matters: 06 00 is 6 in little-endian data but 1536 in big-endian.
  switch (e->format) {
    case EXIF_FORMAT_BYTE:
      if (e->size < 1) return 0;
      value = e->data[0];
      break;
    case EXIF_FORMAT_SHORT:
      if (e->size < 2) return 0;
      value = exif_get_short(e->data, order);
      break;
    case EXIF_FORMAT_LONG:
      if (e->size < 4) return 0;
      value = static_cast<long>(exif_get_long(e->data, order));
      break;
    default: return 0;
  }
  return (value >= 1 && value <= 8) ? static_cast<int>(value) : 0;
}

// Each source pixel is sent to one place in the output, and 5 to 8 swap the sides. For orientation
// 6 on a 3 x 2 picture, the top-left pixel goes to nx = 1, ny = 0, the top right of a 2 x 3
// result.
Pixels apply_orientation(Pixels p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const std::uint32_t w = p.width, h = p.height;
  const std::size_t c = static_cast<std::size_t>(p.channels);
  const bool turns = orientation >= 5;
  Pixels out;
  out.width = turns ? h : w;
  out.height = turns ? w : h;
  out.channels = p.channels;
  out.data.resize(p.data.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t nx = x, ny = y;
      switch (orientation) {
        case 2: nx = w - 1 - x; break;                   // mirror left to right
        case 3: nx = w - 1 - x, ny = h - 1 - y; break;   // half turn
        case 4: ny = h - 1 - y; break;                   // mirror top to bottom
        case 5: nx = y, ny = x; break;                   // quarter turn clockwise, then mirrored
        case 6: nx = h - 1 - y, ny = x; break;           // quarter turn clockwise
        case 7: nx = h - 1 - y, ny = w - 1 - x; break;   // quarter turn counter-clockwise, then mirrored
        case 8: nx = y, ny = w - 1 - x; break;           // quarter turn counter-clockwise
      }
      std::memcpy(&out.data[(std::size_t(ny) * out.width + nx) * c], &p.data[(std::size_t(y) * w + x) * c], c);
    }
  }
  return out;
}

// Run before scaling so that colours hidden under transparent pixels don't bleed into their
// neighbours. The result has four channels with alpha 255 throughout. A channel of 100 at alpha
// 100 becomes 39.2 + 155, stored as 194.
Pixels lay_on_white(const Pixels& p) {
  Pixels out;
  out.width = p.width;
  out.height = p.height;
  out.channels = 4;
  const std::size_t n = std::size_t(p.width) * p.height;
  out.data.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t r, g, b, a;
    switch (p.channels) {
      case 1: r = g = b = p.data[i], a = 255; break;
      case 2: r = g = b = p.data[i * 2], a = p.data[i * 2 + 1]; break;
      case 3: r = p.data[i * 3], g = p.data[i * 3 + 1], b = p.data[i * 3 + 2], a = 255; break;
      default: r = p.data[i * 4], g = p.data[i * 4 + 1], b = p.data[i * 4 + 2], a = p.data[i * 4 + 3]; break;
    }
    std::uint8_t* o = &out.data[i * 4];
    if (a < 255) {
      const float f = static_cast<float>(a) / 255.0f;
      auto blend = [f](std::uint8_t ch) {
        float v = static_cast<float>(ch) * f + (1.0f - f) * 255.0f;
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      };
      r = blend(r), g = blend(g), b = blend(b), a = 255;
    }
    o[0] = r, o[1] = g, o[2] = b, o[3] = a;
  }
  return out;
}

// The middle buffer has the new width and the old height. It stays in floats, neither rounded nor
// clamped, so the overshoot of the first pass can still cancel in the second. Both pictures need
// sides above zero.
Pixels resize_lanczos3(const Pixels& p, std::uint32_t nw, std::uint32_t nh) {
  const std::size_t c = static_cast<std::size_t>(p.channels);
  // Horizontal pass into floats, then vertical pass into bytes.
  Taps hx = taps(p.width, nw);
  std::vector<float> mid(std::size_t(nw) * p.height * c);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = &p.data[std::size_t(y) * p.width * c];
    float* out = &mid[std::size_t(y) * nw * c];
    for (std::uint32_t x = 0; x < nw; ++x) {
      const float* w = &hx.weights[hx.offset[x]];
      for (std::size_t ch = 0; ch < c; ++ch) {
        float acc = 0.0f;
        for (std::uint32_t k = 0; k < hx.count[x]; ++k) acc += w[k] * row[(hx.first[x] + k) * c + ch];
        out[x * c + ch] = acc;
      }
    }
  }
  Taps vy = taps(p.height, nh);
  Pixels out;
  out.width = nw;
  out.height = nh;
  out.channels = p.channels;
  out.data.resize(std::size_t(nw) * nh * c);
  std::vector<float> acc(std::size_t(nw) * c);
  for (std::uint32_t y = 0; y < nh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &vy.weights[vy.offset[y]];
    for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
      const float* src = &mid[std::size_t(vy.first[y] + k) * nw * c];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* dst = &out.data[std::size_t(y) * nw * c];
    for (std::size_t i = 0; i < acc.size(); ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

GreyImage to_grey(const Pixels& p) {
  GreyImage g;
  g.width = p.width;
  g.height = p.height;
  const std::size_t n = std::size_t(p.width) * p.height;
  g.pixels.resize(n);
  const std::uint8_t* d = p.data.data();
  switch (p.channels) {
    case 1: std::memcpy(g.pixels.data(), d, n); break;
    case 3:
      // The weights add up to 10000, so white stays 255 and the largest sum, 2550000, fits in 32
      // bits. The alpha branch weighs colours differently: pure red is 54 here and 76 there.
      for (std::size_t i = 0; i < n; ++i, d += 3)
        g.pixels[i] = static_cast<std::uint8_t>((2126u * d[0] + 7152u * d[1] + 722u * d[2]) / 10000u);
      break;
    default: {
      // With an alpha channel: mostly transparent is white, the rest by its luma.
      const std::size_t c = static_cast<std::size_t>(p.channels);
      for (std::size_t i = 0; i < n; ++i, d += c) {
        float r = d[0], gg = c == 2 ? d[0] : d[1], b = c == 2 ? d[0] : d[2];
        std::uint8_t a = d[c - 1];
        // Real transparency gets here only for pictures that were not scaled, since process_pixels
        // lays the others on white first. From alpha 128 up the colour counts in full, without
        // blending.
        if (a < 128) {
          g.pixels[i] = 255;
        } else {
          float l = 0.299f * r + 0.587f * gg + 0.114f * b;
          g.pixels[i] = static_cast<std::uint8_t>(std::clamp(l, 0.0f, 255.0f));
        }
      }
    }
  }
  return g;
}

// 126 turns black and 127 white, the same cut that dithering and pack_bitmap use; keep the three
// in step.
GreyImage threshold(GreyImage g) {
  for (auto& v : g.pixels) v = v < 127 ? 0 : 255;
  return g;
}

GreyImage dither_floyd_steinberg(GreyImage g) {
  const std::size_t w = g.width, h = g.height;
  // Two rows of signed values: the current one and the one below, which gathers its share.
  std::vector<std::int32_t> cur(w), next(w);
  for (std::size_t x = 0; x < w; ++x) cur[x] = g.pixels[x];
  for (std::size_t y = 0; y < h; ++y) {
    const bool below = y + 1 < h;
    // The row below is read before its output is written, and it overwrites what the swap left in
    // next.
    if (below)
      for (std::size_t x = 0; x < w; ++x) next[x] = g.pixels[(y + 1) * w + x];
    std::uint8_t* out = &g.pixels[y * w];
    for (std::size_t x = 0; x < w; ++x) {
      std::int32_t old = cur[x];
      std::int32_t now = old < 127 ? 0 : 255;
      out[x] = static_cast<std::uint8_t>(now);
      // The error is passed on in sixteenths: 7 right, 3 below left, 5 below, 1 below right. A
      // value of 100 prints black and hands on 43, 18, 31 and 6; the division drops the remainder,
      // and shares beyond an edge are lost.
      std::int32_t err = old - now;
      if (x + 1 < w) cur[x + 1] += err * 7 / 16;
      if (below) {
        if (x > 0) next[x - 1] += err * 3 / 16;
        next[x] += err * 5 / 16;
        if (x + 1 < w) next[x + 1] += err / 16;
      }
    }
    std::swap(cur, next);
  }
  return g;
}

// Pictures are shrunk to fit but never enlarged; one no wider than target keeps its size.
shell::Result<GreyImage> process_pixels(Pixels p, std::uint32_t target, bool dithering) {
  if (target < p.width) {
    // The height is cut to whole rows first and the ratio then fits both sides. A 1000 x 501
    // picture at target 576 gets a box of 288 rows and a ratio of 0.57485, so it comes out 575 x
    // 288, slightly under the target width.
    double box = std::trunc(static_cast<double>(target) * p.height / p.width);
    box = std::clamp(box, 0.0, 4294967295.0);
    double ratio = std::min(static_cast<double>(target) / p.width, box / p.height);
    auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(p.width * ratio)));
    auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(p.height * ratio)));
    // Checked before resizing, so a picture too tall to send costs no scaling work.
    if (nh > kMaxRasterRows)
      return shell::err("Image is " + std::to_string(nh) + " rows high after scaling; one raster command carries at most " +
                        std::to_string(kMaxRasterRows));
    if (p.has_alpha()) p = lay_on_white(p);
    p = resize_lanczos3(p, nw, nh);
  } else if (p.height > kMaxRasterRows) {
    return shell::err("Image is " + std::to_string(p.height) + " rows high; one raster command carries at most " +
                      std::to_string(kMaxRasterRows));
  }
  GreyImage g = to_grey(p);
  return dithering ? dither_floyd_steinberg(std::move(g)) : threshold(std::move(g));
}

shell::Result<GreyImage> process_image(std::string_view data, std::uint32_t target, bool dithering) {
  auto bytes = base64_decode(image_payload(data));
  if (!bytes) return shell::err("Error decoding base64: " + bytes.error());
  auto pixels = decode_image(*bytes);
  if (!pixels) return shell::err("Error loading image: " + pixels.error());
  // The orientation is read from the file bytes because the decoder returns bare pixels without
  // the EXIF data.
  Pixels p = apply_orientation(std::move(*pixels), exif_orientation(*bytes));
  return process_pixels(std::move(p), target, dithering);
}

// A set bit is a black dot, the leftmost pixel is the high bit, and each row starts on a new byte
// with the spare bits left white. At width 10 a row takes 2 bytes, and x = 9 sets 0x40 in the
// second.
Bytes pack_bitmap(const GreyImage& bw) {
  const std::size_t row_bytes = (std::size_t(bw.width) + 7) / 8;
  Bytes out(row_bytes * bw.height, 0);
  for (std::size_t y = 0; y < bw.height; ++y) {
    const std::uint8_t* src = &bw.pixels[y * bw.width];
    std::uint8_t* dst = &out[y * row_bytes];
    for (std::size_t x = 0; x < bw.width; ++x)
      if (src[x] < 127) dst[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
  }
  return out;
}

shell::Result<Bytes> raster_command(const GreyImage& bw, std::uint8_t align, std::uint8_t mode) {
  if (bw.height > kMaxRasterRows)
    return shell::err("Image is " + std::to_string(bw.height) + " rows high; one raster command carries at most " +
                      std::to_string(kMaxRasterRows));
  const std::size_t row_bytes = (std::size_t(bw.width) + 7) / 8;
  if (row_bytes > 0xFFFF) return shell::err("Image is too wide for a raster command");
  // ESC a sets the alignment, then GS v 0 takes the width in bytes and the height in dots, low
  // byte first. 576 x 300 dots gives 48 00 2C 01. The closing ESC a 0 puts the printer back to
  // left alignment for whatever follows.
  Bytes out{0x1B, 0x61, align, 0x1D, 0x76, 0x30, mode,
            static_cast<std::uint8_t>(row_bytes & 0xFF), static_cast<std::uint8_t>(row_bytes >> 8),
            static_cast<std::uint8_t>(bw.height & 0xFF), static_cast<std::uint8_t>(bw.height >> 8)};
  Bytes bits = pack_bitmap(bw);
  out.insert(out.end(), bits.begin(), bits.end());
  out.insert(out.end(), {0x1B, 0x61, 0x00});
  return out;
}

shell::Result<Bytes> image_section_bytes(std::string_view data, std::uint32_t target, bool dithering,
                                         std::uint8_t align, std::uint8_t mode) {
  auto bw = process_image(data, target, dithering);
  if (!bw) return std::move(bw).take_error();
  return raster_command(*bw, align, mode);
}

shell::Result<Bytes> image_section(const Image& image, int dots_per_line) {
  if (image.data.empty()) return shell::err("Image data cannot be empty");
  // A max_width of zero or less, or one not below the line width, means the full line: with 576
  // dots, 400 gives 400 and 800 gives 576. dots_per_line must be positive, as it is cast to
  // unsigned.
  std::uint32_t target = (image.max_width > 0 && image.max_width < dots_per_line)
                             ? static_cast<std::uint32_t>(image.max_width)
                             : static_cast<std::uint32_t>(dots_per_line);
  auto bytes = image_section_bytes(image.data, target, image.dithering, image_align_byte(image.align),
                                   image_mode_byte(image.size));
  // An error goes back as it is; the line feed is added only to a complete command, after the
  // alignment has been reset.
  if (!bytes) return bytes;
  bytes->push_back(0x0A);
  return bytes;
}

}  // namespace thermal_printer
