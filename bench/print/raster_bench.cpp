// The native half of the raster benchmark: a 576 x 2,400 receipt picture (text, rules, a grey
// logo), decoded once, then turned into ESC/POS raster bytes (grey, Floyd-Steinberg, bits, command)
// again and again. Writes the decoded RGBA pixels for the npm encoder to run on the same picture.
//   thermal-raster-bench PIXELS_OUT ITERATIONS   prints one JSON line
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "thermal_printer/builder.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/test_page.hpp"

using namespace thermal_printer;
using Clock = std::chrono::steady_clock;

namespace {

// The test page's ticket as a person sees it, softened like canvas text, over a grey logo band.
Pixels receipt_picture() {
  TestPrintRequest r;
  r.printer_info.paper_size = PaperSize::Mm80;
  r.include_barcode_types = r.test_all_fonts = r.test_invert = r.test_cash_drawer = true;
  auto bytes = build_test_document(r, 1741183629);
  capture::Picture ticket = capture::ticket_picture(capture::decode(*bytes), 576);
  const std::uint32_t w = 576, h = 2400;
  Pixels p{w, h, 4, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      int v = 255;
      if (y < 260) {
        v = static_cast<int>(255.0 * (0.5 + 0.5 * std::sin(x / 40.0) * std::cos(y / 30.0)));  // logo
      } else {
        // Box blur of the ticket: anti-aliased edges, as a canvas draws text.
        int sum = 0, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int tx = static_cast<int>(x) + dx, ty = static_cast<int>(y) - 260 + dy;
            if (tx < 0 || ty < 0 || tx >= static_cast<int>(ticket.width) || ty >= static_cast<int>(ticket.height)) {
              sum += 255;
            } else {
              sum += ticket.grey[std::size_t(ty) * ticket.width + tx];
            }
            ++n;
          }
        v = sum / n;
      }
      std::uint8_t* px = &p.data[(std::size_t(y) * w + x) * 4];
      px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v);
      px[3] = 255;
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: thermal-raster-bench PIXELS_OUT ITERATIONS\n");
    return 2;
  }
  const int iterations = std::max(1, std::atoi(argv[2]));
  Pixels picture = receipt_picture();
  {
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(picture.data.data()), static_cast<std::streamsize>(picture.data.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
  }
  std::vector<double> ms;
  std::size_t out_bytes = 0;
  for (int i = 0; i < iterations + 2; ++i) {
    auto t0 = Clock::now();
    auto bw = process_pixels(picture, 576, true);
    auto bytes = raster_command(*bw, 1, 0);
    auto t1 = Clock::now();
    out_bytes = bytes->size();
    if (i >= 2) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // two warm-ups
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"width\":%u,\"height\":%u,\"iterations\":%d,\"median_ms\":%.3f,\"min_ms\":%.3f,\"bytes\":%zu}\n",
              picture.width, picture.height, iterations, ms[ms.size() / 2], ms.front(), out_bytes);
  return 0;
}
