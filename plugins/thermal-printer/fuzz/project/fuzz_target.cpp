// Fuzz target: whatever the input, reading, building and decoding end in bytes or an error text,
// never in a crash, a leak or undefined behaviour.
//   '{...'        a job document; also read as a test-page request
//   'I' + bytes   picture bytes for the image path (as base64, the way a job carries them)
//   'E' + bytes   an ESC/POS stream for the capture decoder and its ticket picture
//   anything else text for every encoder and the table layout
#include <cstddef>
#include <cstdint>
#include <string>

#include "thermal_printer/builder.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/table.hpp"
#include "thermal_printer/test_page.hpp"

using namespace thermal_printer;

namespace {

std::string base64(const std::uint8_t* b, std::size_t n) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < n; i += 3) {
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int k = 3; k >= 0; --k) out += t[(v >> (6 * k)) & 63];
  }
  if (n - i == 1) out += t[b[i] >> 2], out += t[(b[i] & 3) << 4], out += "==";
  if (n - i == 2)
    out += t[b[i] >> 2], out += t[((b[i] & 3) << 4) | (b[i + 1] >> 4)], out += t[(b[i + 1] & 15) << 2], out += '=';
  return out;
}

void document(const std::string& text) {
  // The way a print job's arguments reach the plugin: through the transports' bounded parse.
  auto parsed = shell::parse_json(text);
  if (!parsed) return;
  const shell::Json& doc = *parsed;
  if (auto job = read_print_job(doc)) {
    RenderState state = new_render_state();
    auto bytes = build_document(state, *job);
    if (bytes) (void)capture::decode(*bytes);
  }
  if (auto test = read_test_request(doc)) (void)build_test_document(*test, 1741183629);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  switch (data[0]) {
    case '{':
      document(text);
      break;
    case 'I': {
      const bool dither = size > 1 && (data[1] & 1);
      auto bw = process_image(base64(data + 1, size - 1), 384, dither);
      if (bw) (void)raster_command(*bw, 1, 0);
      break;
    }
    case 'E': {
      auto commands = capture::decode({data + 1, size - 1});
      (void)capture::listing(commands);
      (void)capture::ticket_picture(commands, 384);
      break;
    }
    default: {
      const Encode e = static_cast<Encode>(data[0] % kEncodeCount);
      (void)encode_text(CodePage{0, e, (data[0] & 0x80) != 0}, text);
      Table t;
      t.columns = static_cast<std::uint8_t>(1 + data[0] % 4);
      t.body.push_back(std::vector<Text>(t.columns, Text{text.substr(1), std::nullopt}));
      t.truncate = (data[0] & 0x40) != 0;
      (void)table_layout(t, 1 + data[0] % 62, t.truncate, CodePage{0, e, false});
      break;
    }
  }
  return 0;
}
