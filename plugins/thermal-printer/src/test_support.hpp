#pragma once
// Helpers shared by the printing tests: byte strings written as hex, documents, pictures.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "thermal_printer/encoding.hpp"

extern "C" {
typedef void stbi_write_func(void* context, void* data, int size);
int stbi_write_png_to_func(stbi_write_func* func, void* context, int w, int h, int comp, const void* data,
                           int stride_in_bytes);
int stbi_write_jpg_to_func(stbi_write_func* func, void* context, int x, int y, int comp, const void* data, int quality);
}

namespace tp_test {

using thermal_printer::Bytes;
using shell::Json;

// "1B 40 'Hi' 0A": hex bytes, and text in single quotes as its bytes.
inline Bytes hx(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      std::size_t e = s.find('\'', i + 1);
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i + 1), s.begin() + static_cast<std::ptrdiff_t>(e));
      i = e + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string hex(const Bytes& b) {
  std::ostringstream o;
  for (std::size_t i = 0; i < b.size(); ++i) {
    static const char* d = "0123456789ABCDEF";
    if (i) o << ' ';
    o << d[b[i] >> 4] << d[b[i] & 15];
  }
  return o.str();
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A job document around the given sections.
inline Json job(Json sections, std::string paper = "Mm80", Json options = Json{{"code_page", 0}}) {
  return Json{{"printer", "tcp://127.0.0.1:9"}, {"sections", std::move(sections)}, {"options", std::move(options)},
              {"paper_size", paper}};
}

inline std::string base64(const Bytes& b) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int k = 3; k >= 0; --k) out += t[(n >> (6 * k)) & 63];
  }
  if (b.size() - i == 1) {
    std::uint32_t n = b[i] << 16;
    out += t[(n >> 18) & 63], out += t[(n >> 12) & 63], out += "==";
  } else if (b.size() - i == 2) {
    std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8);
    out += t[(n >> 18) & 63], out += t[(n >> 12) & 63], out += t[(n >> 6) & 63], out += '=';
  }
  return out;
}

inline void sink(void* ctx, void* data, int size) {
  auto* o = static_cast<Bytes*>(ctx);
  auto* d = static_cast<std::uint8_t*>(data);
  o->insert(o->end(), d, d + size);
}

// A picture whose pixel (x, y) has the channels fn gives.
using PixelFn = std::function<void(int x, int y, std::uint8_t* px)>;
inline std::vector<std::uint8_t> pixels(int w, int h, int comp, const PixelFn& fn) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * comp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fn(x, y, &p[(static_cast<std::size_t>(y) * w + x) * comp]);
  return p;
}
inline Bytes png(int w, int h, int comp, const PixelFn& fn) {
  auto p = pixels(w, h, comp, fn);
  Bytes out;
  stbi_write_png_to_func(sink, &out, w, h, comp, p.data(), w * comp);
  return out;
}
inline Bytes jpeg(int w, int h, const PixelFn& fn) {
  auto p = pixels(w, h, 3, fn);
  Bytes out;
  stbi_write_jpg_to_func(sink, &out, w, h, 3, p.data(), 95);
  return out;
}

// A TIFF structure whose first directory holds Orientation (tag 274) in the given format.
inline Bytes exif_tiff(int orientation, bool big_endian = false, int format = 3) {
  auto u16 = [&](Bytes& b, unsigned v) {
    if (big_endian) b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v));
    else b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](Bytes& b, unsigned v) {
    if (big_endian) u16(b, v >> 16), u16(b, v & 0xFFFF);
    else u16(b, v & 0xFFFF), u16(b, v >> 16);
  };
  Bytes t = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  u16(t, 42);
  u32(t, 8);
  u16(t, 1);  // one entry
  u16(t, 274);
  u16(t, static_cast<unsigned>(format));
  u32(t, 1);
  // The value sits left-justified in the four value bytes.
  Bytes v;
  if (format == 1) v = {static_cast<std::uint8_t>(orientation), 0, 0, 0};
  else if (format == 3) u16(v, static_cast<unsigned>(orientation)), v.push_back(0), v.push_back(0);
  else u32(v, static_cast<unsigned>(orientation));
  t.insert(t.end(), v.begin(), v.end());
  u32(t, 0);  // no next directory
  return t;
}

inline Bytes jpeg_with_orientation(const Bytes& jpg, int orientation, bool big_endian = false, int format = 3) {
  Bytes tiff = exif_tiff(orientation, big_endian, format);
  Bytes app1 = {0xFF, 0xE1};
  std::size_t len = tiff.size() + 8;
  app1.push_back(static_cast<std::uint8_t>(len >> 8));
  app1.push_back(static_cast<std::uint8_t>(len));
  for (char c : std::string("Exif\0\0", 6)) app1.push_back(static_cast<std::uint8_t>(c));
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  Bytes out(jpg.begin(), jpg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpg.begin() + 2, jpg.end());
  return out;
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The PNG with an eXIf chunk right after its header chunk.
inline Bytes png_with_orientation(const Bytes& png_bytes, int orientation) {
  Bytes tiff = exif_tiff(orientation, true);
  Bytes chunk;
  auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) chunk.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  be32(static_cast<std::uint32_t>(tiff.size()));
  std::size_t type_at = chunk.size();
  for (char c : std::string("eXIf")) chunk.push_back(static_cast<std::uint8_t>(c));
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  be32(crc32(&chunk[type_at], chunk.size() - type_at));
  const std::size_t after_ihdr = 8 + 25;
  Bytes out(png_bytes.begin(), png_bytes.begin() + after_ihdr);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png_bytes.begin() + after_ihdr, png_bytes.end());
  return out;
}

}  // namespace tp_test
