#pragma once
// Pictures as one raster bit image: decode (format from the data), EXIF orientation, Lanczos-3
// down-scaling to the paper, transparency laid on white, grey, threshold or Floyd-Steinberg, bits.
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "thermal_printer/encoding.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

// Decoded pixels: channels 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA), 8 bits each.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> data;
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// One byte per pixel: lightness (0 black .. 255 white), or 0 / 255 after the black-and-white step.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The raster command carries the row count in two bytes.
inline constexpr std::uint32_t kMaxRasterRows = 65535;
// Pictures larger than this, or wider or higher than the decoder goes, are refused before
// decoding (a receipt is far smaller).
inline constexpr std::uint64_t kMaxImagePixels = 48ull * 1000 * 1000;
inline constexpr std::uint64_t kMaxImageSide = 1u << 20;  // STBI_MAX_DIMENSIONS in stb_impl.cpp

shell::Result<Bytes> image_section(const Image& image, int dots_per_line);
shell::Result<Bytes> image_section_bytes(std::string_view data, std::uint32_t target_width, bool dithering,
                                         std::uint8_t align, std::uint8_t mode);
shell::Result<GreyImage> process_image(std::string_view data, std::uint32_t target_width, bool dithering);
Bytes pack_bitmap(const GreyImage& bw);

// The steps, for tests and the benchmark.
std::uint8_t image_align_byte(std::string_view align);
std::uint8_t image_mode_byte(std::string_view size);
std::string_view image_payload(std::string_view data);
shell::Result<Bytes> base64_decode(std::string_view text);
shell::Result<Pixels> decode_image(const Bytes& bytes);
// The EXIF orientation (1..8) of a JPEG, PNG or TIFF; 0 when there is none or it cannot be read.
int exif_orientation(const Bytes& bytes);
Pixels apply_orientation(Pixels pixels, int orientation);
Pixels lay_on_white(const Pixels& pixels);
Pixels resize_lanczos3(const Pixels& pixels, std::uint32_t width, std::uint32_t height);
GreyImage to_grey(const Pixels& pixels);
GreyImage threshold(GreyImage grey);
GreyImage dither_floyd_steinberg(GreyImage grey);
// From decoded pixels to the black-and-white picture: scale, grey, threshold or dither.
shell::Result<GreyImage> process_pixels(Pixels pixels, std::uint32_t target_width, bool dithering);
// ESC a, GS v 0 with the bitmap, ESC a 0.
shell::Result<Bytes> raster_command(const GreyImage& bw, std::uint8_t align, std::uint8_t mode);

}  // namespace thermal_printer
