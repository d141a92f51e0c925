// Raster images: decoding, orientation, scaling to the paper, grey, threshold and dithering,
// the raster command; checked through the capture decoder and its PNG.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <set>

#include "test_support.hpp"
#include "thermal_printer/builder.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/reader.hpp"

using namespace thermal_printer;
using namespace tp_test;
namespace cap = thermal_printer::capture;

namespace {

Image image(const std::string& data, int max_width = 0, std::string align = "left", bool dithering = false,
            std::string size = "normal") {
  return Image{data, max_width, std::move(align), dithering, std::move(size)};
}

// The one raster of an image section's bytes.
cap::Raster raster_of(const Bytes& b) {
  auto rs = cap::rasters(cap::decode(b));
  EXPECT_EQ(rs.size(), 1u);
  return rs.empty() ? cap::Raster{} : rs[0];
}

cap::Raster print(const Bytes& picture, int dots, int max_width = 0, bool dithering = false) {
  auto r = image_section(image(base64(picture), max_width, "left", dithering), dots);
  EXPECT_TRUE(r) << r.error();
  return r ? raster_of(*r) : cap::Raster{};
}

std::set<std::pair<int, int>> black_dots(const cap::Raster& r, std::uint32_t width) {
  std::set<std::pair<int, int>> out;
  width = std::min(width, r.width_dots());
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (r.dot(x, y)) out.insert({static_cast<int>(x), static_cast<int>(y)});
  return out;
}

const PixelFn kWhite = [](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 255; };
// For one-channel pictures: a pixel is one byte.
const PixelFn kWhiteGrey = [](int, int, std::uint8_t* p) { p[0] = 255; };

void put_u32be(Bytes& b, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void put_chunk(Bytes& png, const char* type, const Bytes& body) {
  put_u32be(png, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  put_u32be(png, static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A complete, valid 8-bit grey PNG of white rows, its image data deflated by zlib a row block
// at a time: 1 x 48,000,000 takes about 100 kB.
Bytes white_grey_png(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_u32be(ihdr, width);
  put_u32be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter, no interlace
  put_chunk(png, "IHDR", ihdr);

  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  Bytes row(1 + width, 255);
  row[0] = 0;  // filter: none
  const std::uint32_t block_rows = std::max<std::uint32_t>(1, (1u << 20) / static_cast<std::uint32_t>(row.size()));
  Bytes block;
  for (std::uint32_t r = 0; r < block_rows; ++r) block.insert(block.end(), row.begin(), row.end());
  Bytes idat, out(1 << 16);
  for (std::uint32_t done = 0; done < height;) {
    const std::uint32_t rows = std::min(block_rows, height - done);
    done += rows;
    z.next_in = block.data();
    z.avail_in = static_cast<uInt>(rows * row.size());
    const int flush = done == height ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      idat.insert(idat.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

// A JPEG that stops after its frame header, which declares width x height.
Bytes jpeg_header(std::uint16_t width, std::uint16_t height) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8,  static_cast<std::uint8_t>(height >> 8),
          static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
          1,    1,    0x11, 0};
}

// A header, then a Huffman table whose code counts add up to 300 (a table holds at most 256).
Bytes jpeg_bad_huffman() {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  for (int k = 0; k < 16; ++k) b.push_back(k < 2 ? 150 : 0);
  Bytes sof = jpeg_header(16, 16);
  b.insert(b.end(), sof.begin() + 2, sof.end());
  return b;
}

// A header, then a Huffman table whose counts run past the end of the file (two of 150, the
// rest missing).
Bytes jpeg_cut_huffman() {
  Bytes b = jpeg_header(16, 16);
  for (std::uint8_t x : {0xFF, 0xC4, 0x00, 0x16, 0x00, 150, 150}) b.push_back(x);
  return b;
}

// The decoder skips 0xFF fill bytes before the start marker.
Bytes fill_bytes_first(Bytes b) {
  b.insert(b.begin(), {0xFF, 0xFF, 0xFF});
  return b;
}

}  // namespace

TEST(Image, OrientationMovesTheTopLeftMark) {
  // 8 x 4 white picture with a black mark two dots wide, one high, at the top left.
  auto mark = [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = (x < 2 && y < 1) ? 0 : 255; };
  const Bytes plain = png(8, 4, 3, mark);
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::set<std::pair<int, int>> dots;
  };
  const Case cases[] = {
      {1, 8, 4, {{0, 0}, {1, 0}}},  {2, 8, 4, {{7, 0}, {6, 0}}},  {3, 8, 4, {{7, 3}, {6, 3}}},
      {4, 8, 4, {{0, 3}, {1, 3}}},  {5, 4, 8, {{0, 0}, {0, 1}}},  {6, 4, 8, {{3, 0}, {3, 1}}},
      {7, 4, 8, {{3, 7}, {3, 6}}},  {8, 4, 8, {{0, 7}, {0, 6}}},  {0, 8, 4, {{0, 0}, {1, 0}}},
      {9, 8, 4, {{0, 0}, {1, 0}}},
  };
  for (const auto& c : cases) {
    cap::Raster r = print(png_with_orientation(plain, c.orientation), 576);
    EXPECT_EQ(r.height, c.h) << c.orientation;
    EXPECT_EQ(r.width_bytes, (c.w + 7) / 8) << c.orientation;
    EXPECT_EQ(black_dots(r, c.w), c.dots) << "orientation " << c.orientation;
  }
}

TEST(Image, JpegOrientationInEveryTagFormat) {
  // 400 x 300, left half black: turned a quarter clockwise it is 300 wide, 400 high, top half black.
  const Bytes jpg = jpeg(400, 300, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = x < 200 ? 0 : 255; });
  struct Case {
    bool big_endian;
    int format;
  };
  for (const auto& c : {Case{false, 3}, Case{true, 3}, Case{true, 4}, Case{false, 1}}) {
    cap::Raster r = print(jpeg_with_orientation(jpg, 6, c.big_endian, c.format), 576);
    EXPECT_EQ(r.width_bytes, 300u / 8 + 1) << c.format;
    EXPECT_EQ(r.height, 400u) << c.format;
    EXPECT_TRUE(r.dot(150, 100)) << c.format;
    EXPECT_FALSE(r.dot(150, 300)) << c.format;
  }
  // A tag of another type, a broken block or none at all leave the picture as it is.
  Bytes broken = jpeg_with_orientation(jpg, 6);
  broken[12] = 'X';  // the TIFF byte order mark spoilt
  for (const Bytes& b : {jpeg_with_orientation(jpg, 6, false, 5), broken, jpg}) {
    cap::Raster r = print(b, 576);
    EXPECT_EQ(r.height, 300u);
  }
}

TEST(Image, ScalesDownToThePaperOnly) {
  struct Case {
    const char* name;
    int w, h, dots, max_width;
    std::uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {"576 x 1200 on 58 mm", 576, 1200, 384, 0, 384, 800},
      {"max_width 300", 576, 1200, 384, 300, 300, 625},
      {"max_width beyond the paper", 576, 1200, 384, 1000, 384, 800},
      {"negative max_width", 576, 1200, 384, -4, 384, 800},
      {"the box height is cut first", 576, 7, 384, 0, 329, 4},
      {"narrower than the paper keeps its size", 200, 50, 576, 0, 200, 50},
      {"72 mm paper", 800, 100, 512, 0, 512, 64},
      {"80 mm paper at its width", 576, 30, 576, 0, 576, 30},
  };
  for (const auto& c : cases) {
    cap::Raster r = print(png(c.w, c.h, 1, [](int x, int, std::uint8_t* p) { p[0] = x % 2 ? 0 : 255; }), c.dots, c.max_width);
    EXPECT_EQ(r.width_bytes, (c.want_w + 7) / 8) << c.name;
    EXPECT_EQ(r.height, c.want_h) << c.name;
    // Nothing is printed past the picture's right edge.
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = c.want_w; x < r.width_dots(); ++x) ASSERT_FALSE(r.dot(x, y)) << c.name;
  }
}

TEST(Image, DecodedRasterMatchesTheSource) {
  // A receipt-like picture: bars, a diagonal, a frame; printed at its own width it must come back
  // dot for dot as the capture's PNG.
  auto pattern = [](int x, int y, std::uint8_t* p) {
    bool black = (y % 40 < 8) || (std::abs(x - y * 2) < 3) || x < 2 || x > 381 || (x / 16 + y / 16) % 7 == 0;
    p[0] = black ? 10 : 240, p[1] = black ? 20 : 250, p[2] = black ? 0 : 230;
  };
  const Bytes source = png(384, 200, 3, pattern);
  auto r = image_section(image("data:image/png;base64," + base64(source), 0, "center"), 384);
  ASSERT_TRUE(r) << r.error();
  cap::Raster raster = raster_of(*r);
  Bytes picture = cap::raster_png(raster);
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(picture.data(), static_cast<int>(picture.size()), &w, &h, &comp, 1);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 384);
  ASSERT_EQ(h, 200);
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t src[3];
      pattern(x, y, src);
      bool want_black = src[0] < 100;
      bool got_black = px[y * w + x] == 0;
      differ += want_black != got_black;
    }
  stbi_image_free(px);
  EXPECT_EQ(differ, 0);
  // Around the raster: centred, then back to the left.
  auto commands = cap::command_texts(cap::decode(*r));
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], "ESC a 1");
  EXPECT_EQ(commands[1], "GS v 0 0 48 0 200 0");
  EXPECT_EQ(commands[2], "ESC a 0");
  EXPECT_EQ(commands[3], "LF");
}

TEST(Image, GreyThresholdAndTransparency) {
  auto solid = [](int grey) { return png(16, 2, 1, [grey](int, int, std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(grey); }); };
  EXPECT_TRUE(black_dots(print(solid(127), 576), 16).empty());
  EXPECT_EQ(black_dots(print(solid(126), 576), 16).size(), 32u);

  // Colours by their lightness: red and blue are dark, green is light.
  auto rgb = png(3, 1, 3, [](int x, int, std::uint8_t* p) {
    p[0] = x == 0 ? 255 : 0, p[1] = x == 1 ? 255 : 0, p[2] = x == 2 ? 255 : 0;
  });
  EXPECT_EQ(black_dots(print(rgb, 576), 3), (std::set<std::pair<int, int>>{{0, 0}, {2, 0}}));

  // Unscaled: alpha decides (below 128 is white); scaled: laid on white first.
  auto alpha = [](int a) {
    return [a](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 0, p[3] = static_cast<std::uint8_t>(a); };
  };
  EXPECT_TRUE(black_dots(print(png(16, 4, 4, alpha(0)), 576), 16).empty());
  EXPECT_TRUE(black_dots(print(png(800, 4, 4, alpha(0)), 384), 384).empty());
  EXPECT_TRUE(black_dots(print(png(16, 4, 4, alpha(127)), 576), 16).empty());
  EXPECT_EQ(black_dots(print(png(16, 4, 4, alpha(128)), 576), 16).size(), 64u);
  EXPECT_FALSE(black_dots(print(png(800, 8, 4, alpha(200)), 384), 384).empty());
  // Grey with alpha behaves the same way.
  EXPECT_EQ(black_dots(print(png(8, 1, 2, [](int x, int, std::uint8_t* p) { p[0] = 0, p[1] = x < 4 ? 255 : 0; }), 576), 8),
            (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

TEST(Image, FloydSteinberg) {
  GreyImage row{3, 1, {100, 100, 100}};
  EXPECT_EQ(hex(pack_bitmap(dither_floyd_steinberg(row))), "A0");
  GreyImage square{2, 2, {100, 100, 100, 100}};
  GreyImage d = dither_floyd_steinberg(square);
  EXPECT_EQ(hex(Bytes(d.pixels.begin(), d.pixels.end())), "00 FF 00 00");
  // A mid grey field comes out about half black.
  cap::Raster r = print(png(200, 100, 1, [](int, int, std::uint8_t* p) { p[0] = 128; }), 576, 0, true);
  std::size_t black = black_dots(r, 200).size();
  EXPECT_GT(black, 9000u);
  EXPECT_LT(black, 11000u);
}

TEST(Image, RasterCommandBytes) {
  auto tiny = image_section(image(base64(png(10, 1, 1, [](int x, int, std::uint8_t* p) { p[0] = x == 0 || x == 9 ? 0 : 255; }))), 576);
  ASSERT_TRUE(tiny) << tiny.error();
  EXPECT_EQ(hex(*tiny), hex(hx("1B 61 00 1D 76 30 00 02 00 01 00 80 40 1B 61 00 0A")));
  const std::pair<const char*, int> aligns[] = {{"left", 0}, {"center", 1}, {"Center", 1}, {"right", 2}, {"Right", 1}, {"x", 1}};
  for (auto [a, n] : aligns) EXPECT_EQ(image_align_byte(a), n) << a;
  const std::pair<const char*, int> sizes[] = {{"normal", 0}, {"double_width", 1}, {"double_height", 2}, {"quadruple", 3}, {"double", 0}};
  for (auto [s, n] : sizes) EXPECT_EQ(image_mode_byte(s), n) << s;
  auto quad = image_section(image(base64(png(9, 1, 1, [](int, int, std::uint8_t* p) { p[0] = 0; })), 0, "right", false, "quadruple"), 576);
  ASSERT_TRUE(quad);
  EXPECT_EQ(hex(*quad), hex(hx("1B 61 02 1D 76 30 03 02 00 01 00 FF 80 1B 61 00 0A")));
}

TEST(Image, Refusals) {
  const std::string good = base64(png(4, 4, 1, [](int, int, std::uint8_t* p) { p[0] = 0; }));
  const Bytes whole = png(40, 40, 1, kWhiteGrey);
  struct Case {
    const char* name;
    std::string data;
    std::string starts;
  };
  const Case cases[] = {
      {"empty", "", "Image data cannot be empty"},
      {"blank inside", good.substr(0, 8) + " " + good.substr(8), "Error decoding base64: "},
      {"line break", good.substr(0, 8) + "\n" + good.substr(9), "Error decoding base64: "},
      {"missing padding", "QUJD" "QQ", "Error decoding base64: "},
      {"bits past the data", "QR==", "Error decoding base64: invalid last symbol"},
      {"two commas", "data:image/png;base64,,", "Error loading image: "},
      {"not a picture", base64(hx("'hello, printer'")), "Error loading image: "},
      {"truncated PNG", base64(Bytes(whole.begin(), whole.begin() + 60)), "Error loading image: "},
  };
  for (const auto& c : cases) {
    auto r = image_section(image(c.data), 576);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.name << ": " << r.error();
  }
  // A data URL and the bare base64 print the same.
  EXPECT_EQ(hex(*image_section(image("data:image/png;base64," + good), 576)), hex(*image_section(image(good), 576)));
  EXPECT_EQ(hex(*base64_decode("")), "");
}

TEST(Image, PicturesThatCannotBeReadSayWhy) {
  const Bytes whole = white_grey_png(40, 40);
  ASSERT_TRUE(decode_image(whole)) << "the builder's PNG must be valid";
  const Bytes huge = white_grey_png(1, 48'000'000);
  ASSERT_LT(huge.size(), 200'000u);
  auto cut = [&](std::size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
  struct Case {
    const char* name;
    Bytes data;
    std::string text;
  };
  const Case cases[] = {
      {"cut inside the header chunk", cut(20), "Error loading image: the file is damaged or incomplete"},
      {"cut after the header chunk", cut(33), "Error loading image: the file is damaged or incomplete"},
      {"cut inside the image data", cut(whole.size() - 20), "Error loading image: the file is damaged or incomplete"},
      {"only the signature", cut(8), "Error loading image: the file is damaged or incomplete"},
      {"1 x 48,000,000 PNG", huge, "Error loading image: the image is too large (1 x 48000000 pixels)"},
      {"7,000 x 7,000 PNG", white_grey_png(7000, 7000), "Error loading image: the image is too large (7000 x 7000 pixels)"},
      {"60,000 x 60,000 JPEG", jpeg_header(60000, 60000), "Error loading image: the image is too large (60000 x 60000 pixels)"},
      {"not a picture", hx("'hello, printer'"), "Error loading image: the data is not a PNG, JPEG, GIF or BMP image"},
      {"JPEG Huffman table of 300 codes", jpeg_bad_huffman(), "Error loading image: the file is damaged or incomplete"},
      {"JPEG Huffman table cut off inside its counts", jpeg_cut_huffman(), "Error loading image: the file is damaged or incomplete"},
      {"the same after fill bytes before the start", fill_bytes_first(jpeg_bad_huffman()), "Error loading image: the file is damaged or incomplete"},
  };
  for (const auto& c : cases) {
    auto r = image_section(image(base64(c.data)), 576);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
  }
}

TEST(Image, PicturesBeyondOneRasterCommandAreRefused) {
  // 70,000 rows do not fit the command's two-byte row count.
  auto tall = image_section(image(base64(png(8, 70000, 1, [](int, int, std::uint8_t* p) { p[0] = 255; }))), 576);
  ASSERT_FALSE(tall);
  EXPECT_EQ(tall.error(), "Image is 70000 rows high; one raster command carries at most 65535");
  // Scaled down it fits: 500 wide and 70,000 high on 58 mm is 384 x 53,760.
  auto scaled = process_pixels(Pixels{500, 70000, 1, std::vector<std::uint8_t>(500u * 70000u, 255)}, 384, false);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->height, 53760u);
  auto still_tall = process_pixels(Pixels{400, 70000, 1, std::vector<std::uint8_t>(400u * 70000u, 255)}, 384, false);
  ASSERT_FALSE(still_tall);
  EXPECT_EQ(still_tall.error(), "Image is 67200 rows high after scaling; one raster command carries at most 65535");
  // A picture too large to hold is refused before decoding.
  Bytes header = png(8, 8, 1, kWhiteGrey);
  header[16] = 0x00, header[17] = 0x00, header[18] = 0x4E, header[19] = 0x20;  // width 20,000
  header[20] = 0x00, header[21] = 0x00, header[22] = 0x4E, header[23] = 0x20;  // height 20,000
  auto huge = decode_image(header);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("too large"), std::string::npos) << huge.error();
}
