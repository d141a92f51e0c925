// Pictures of what the printer would print: a raster alone, or the whole ticket.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <string>

#include "thermal_printer/escpos_decode.hpp"

namespace thermal_printer::capture {

namespace {

// stb hands the finished PNG to a callback, which appends it to out. The image has one channel and
// its rows lie back to back, so grey must hold w × h bytes.
Bytes encode_png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& grey) {
  Bytes out;
  auto sink = [](void* ctx, void* data, int size) {
    auto* o = static_cast<Bytes*>(ctx);
    auto* d = static_cast<std::uint8_t*>(data);
    o->insert(o->end(), d, d + size);
  };
  stbi_write_png_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), 1, grey.data(), static_cast<int>(w));
  return out;
}

// A white roll that grows downwards, up to a length no ticket reaches (a broken stream of feeds
// must not eat the memory).
constexpr std::uint32_t kMaxRows = 200000;

// Rows are stored back to back at a fixed width, so px_ holds w_ × h_ bytes and growing only
// appends white rows; what is already drawn keeps its place.
class Canvas {
 public:
  explicit Canvas(std::uint32_t width) : w_(width) {}
  void ensure(std::uint32_t rows) {
    rows = std::min(rows, kMaxRows);
    if (rows > h_) {
      px_.resize(std::size_t(w_) * rows, 255);
      h_ = rows;
    }
  }
  // Paints the half-open rectangle [x0, x1) × [y0, y1), clipped to the paper and to kMaxRows,
  // growing the roll when it reaches below the last row. Callers may therefore pass positions off
  // the paper: fill(-3, 0, 5, 2, 0) blackens columns 0 to 4 of rows 0 and 1.
  void fill(int x0, int y0, int x1, int y1, std::uint8_t v) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min<int>(x1, static_cast<int>(w_));
    y1 = std::min<int>(y1, static_cast<int>(kMaxRows));
    // Must come before ensure: a negative y1 cast to unsigned would grow the roll to its full
    // limit.
    if (x1 <= x0 || y1 <= y0) return;
    ensure(static_cast<std::uint32_t>(y1));
    for (int y = y0; y < y1; ++y)
      std::fill(px_.begin() + std::ptrdiff_t(y) * w_ + x0, px_.begin() + std::ptrdiff_t(y) * w_ + x1, v);
  }
  void dot(int x, int y, std::uint8_t v) { fill(x, y, x + 1, y + 1, v); }
  std::uint32_t width() const { return w_; }
  // Moves the pixels out, so the canvas is spent afterwards. The picture has at least one row,
  // even when nothing was drawn.
  Picture take() {
    ensure(std::max<std::uint32_t>(h_, 1));
    return Picture{w_, h_, std::move(px_)};
  }

 private:
  std::uint32_t w_;
  std::uint32_t h_ = 0;
  std::vector<std::uint8_t> px_;
};

struct Style {
  // 1 centres and 2 sets right; every other value prints from the left edge.
  int align = 0;
  int wmul = 1, hmul = 1;
  bool bold = false, underline = false, invert = false, font_b = false;
};

struct Run {
  std::string text;
  Style style;
};

// Text is held in line_ until the line ends, because its place depends on the width and height of
// all its runs. y_ is the top of whatever comes next, so whatever moves it prints a pending line
// first.
class Ticket {
 public:
  explicit Ticket(std::uint32_t width) : c_(width) {}

  // Each byte outside printable ASCII becomes one '?', so a two-byte character takes two cells.
  // The run keeps a copy of the current style, and later style commands leave it alone.
  void text(const Bytes& raw) {
    std::string s;
    for (std::uint8_t b : raw) s += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
    line_.push_back({s, style_});
  }
  void newline() {
    int h = 24 * style_.hmul;
    for (const auto& r : line_) h = std::max(h, cell_h(r.style) * r.style.hmul);
    int width = 0;
    for (const auto& r : line_) width += static_cast<int>(r.text.size()) * cell_w(r.style) * r.style.wmul;
    // The first run decides for the whole line, so an alignment change in mid-line has no effect
    // on it.
    int align = line_.empty() ? style_.align : line_.front().style.align;
    // Ten plain characters are 120 dots wide: on 384 dots they start at 132 when centred and at
    // 264 when set right. A line wider than the paper can give a negative x, which fill clips.
    int x = align == 1 ? (static_cast<int>(c_.width()) - width) / 2 : align == 2 ? static_cast<int>(c_.width()) - width : 0;
    // Runs share a bottom edge: beside a 48-dot run, a 24-dot one starts 24 dots lower.
    for (const auto& r : line_) x = draw(r, x, y_ + h - cell_h(r.style) * r.style.hmul);
    line_.clear();
    y_ += h + 6;
    c_.ensure(static_cast<std::uint32_t>(y_));
  }
  void feed_dots(int n) {
    if (!line_.empty()) newline();
    y_ += n;
    c_.ensure(static_cast<std::uint32_t>(y_));
  }
  void raster(const Raster& r) {
    if (!line_.empty()) newline();
    // Bit 0 of the mode doubles the width, bit 1 the height.
    int sx = (r.mode & 1) ? 2 : 1, sy = (r.mode & 2) ? 2 : 1;
    int w = static_cast<int>(r.width_dots()) * sx;
    int x0 = style_.align == 1 ? (static_cast<int>(c_.width()) - w) / 2 : style_.align == 2 ? static_cast<int>(c_.width()) - w : 0;
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width_dots(); ++x)
        if (r.dot(x, y)) c_.fill(x0 + static_cast<int>(x) * sx, y_ + static_cast<int>(y) * sy, x0 + (static_cast<int>(x) + 1) * sx,
                                y_ + (static_cast<int>(y) + 1) * sy, 0);
    // No gap is added, unlike after a text line, so an image sent as several rasters joins up.
    y_ += static_cast<int>(r.height) * sy;
    c_.ensure(static_cast<std::uint32_t>(y_));
  }
  // A code the printer would draw itself: a hatched box with its label.
  void code_box(const std::string& label, int height) {
    if (!line_.empty()) newline();
    int w = std::min<int>(static_cast<int>(c_.width()), std::max(160, height));
    int x0 = style_.align == 1 ? (static_cast<int>(c_.width()) - w) / 2 : style_.align == 2 ? static_cast<int>(c_.width()) - w : 0;
    c_.fill(x0, y_, x0 + w, y_ + 2, 0);
    c_.fill(x0, y_ + height - 2, x0 + w, y_ + height, 0);
    c_.fill(x0, y_, x0 + 2, y_ + height, 0);
    c_.fill(x0 + w - 2, y_, x0 + w, y_ + height, 0);
    // The bars stop 30 dots above the bottom to leave room for the label. In a box of 36 dots or
    // less fill gets an empty rectangle and draws none.
    for (int x = x0 + 6; x < x0 + w - 6; x += 8) c_.fill(x, y_ + 6, x + 3, y_ + height - 30, 0);
    Style s;
    s.font_b = true;
    draw({label.substr(0, static_cast<std::size_t>(w / 9)), s}, x0 + 4, y_ + height - 24);
    y_ += height + 6;
    c_.ensure(static_cast<std::uint32_t>(y_));
  }
  void cut(bool full) {
    if (!line_.empty()) newline();
    for (int x = 0; x < static_cast<int>(c_.width()); x += full ? 12 : 24) c_.fill(x, y_ + 4, x + 6, y_ + 6, 0);
    y_ += 12;
  }
  Style& style() { return style_; }
  Picture take() {
    if (!line_.empty()) newline();
    return c_.take();
  }

 private:
  static int cell_w(const Style& s) { return s.font_b ? 9 : 12; }
  static int cell_h(const Style& s) { return s.font_b ? 17 : 24; }

  // Draws a run of text with its top-left at (x, top); returns the x after it.
  int draw(const Run& r, int x, int top) {
    const int cw = cell_w(r.style) * r.style.wmul;
    const int ch = cell_h(r.style) * r.style.hmul;
    // The background goes down before the glyphs, which are then drawn in white on it.
    if (r.style.invert) c_.fill(x, top, x + cw * static_cast<int>(r.text.size()), top + ch, 0);
    const std::uint8_t ink = r.style.invert ? 255 : 0;
    // The plain font's glyphs are about 6 x 9 units; stretch them to the printer's cell.
    const float sx = static_cast<float>(cw) / 6.0f, sy = static_cast<float>(ch) / 11.0f;
    // Characters are printed one by one because stb's font is proportional, while the printer's
    // cells are all equally wide.
    for (char ch1 : r.text) {
      char one[2] = {ch1, 0};
      static char buf[4096];
      int quads = stb_easy_font_print(0, 0, one, nullptr, buf, sizeof buf);
      for (int q = 0; q < quads; ++q) {
        // Each quad is four vertices of 16 bytes, hence the step of 64. It is an upright
        // rectangle, so two opposite corners describe it; v[8] is byte 32, the start of vertex 2.
        float* v = reinterpret_cast<float*>(buf + q * 64);
        float qx0 = v[0], qy0 = v[1], qx1 = v[8], qy1 = v[9];  // vertices 0 and 2 (16 bytes each)
        int x0 = x + static_cast<int>(qx0 * sx), x1 = x + static_cast<int>(qx1 * sx);
        int y0 = top + 1 + static_cast<int>(qy0 * sy), y1 = top + 1 + static_cast<int>(qy1 * sy);
        c_.fill(x0, y0, x1 + (r.style.bold ? 2 : 0), y1, ink);
      }
      if (r.style.underline) c_.fill(x, top + ch - 2, x + cw, top + ch, ink);
      x += cw;
    }
    return x;
  }

  Canvas c_;
  Style style_;
  std::vector<Run> line_;
  int y_ = 8;
};

}  // namespace

// One pixel per dot: the raster's doubling mode is not applied here, though the ticket picture
// does apply it.
Bytes raster_png(const Raster& r) {
  std::vector<std::uint8_t> grey(std::size_t(r.width_dots()) * r.height, 255);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width_dots(); ++x)
      if (r.dot(x, y)) grey[std::size_t(y) * r.width_dots() + x] = 0;
  return encode_png(std::max<std::uint32_t>(r.width_dots(), 1), std::max<std::uint32_t>(r.height, 1),
                    grey.empty() ? std::vector<std::uint8_t>(1, 255) : grey);
}

Bytes png(const Picture& picture) { return encode_png(picture.width, picture.height, picture.grey); }

Bytes ticket_png(const std::vector<Command>& commands, std::uint32_t paper_dots) {
  return png(ticket_picture(commands, paper_dots));
}

// Replays the commands in order, recognising them by their text but taking parameters from the raw
// bytes; a command with no branch here leaves the picture unchanged.
Picture ticket_picture(const std::vector<Command>& commands, std::uint32_t paper_dots) {
  Ticket t(paper_dots);
  // Stays in force until a GS h changes it. The box adds 30 dots for the label, so the default
  // gives 192.
  int barcode_height = 162;
  for (const auto& c : commands) {
    const auto& raw = c.raw;
    const std::string& s = c.text;
    // Index 2 is the first byte after a two-byte command code; a missing byte reads as 0. The % 48
    // below lets the digit '1' (49) count as 1.
    auto param = [&](std::size_t k) -> std::uint8_t { return k < raw.size() ? raw[k] : 0; };
    if (s.starts_with("TEXT ")) t.text(raw);
    else if (s == "LF") t.newline();
    else if (s == "ESC @") t.style() = Style{};
    else if (s.starts_with("ESC a ")) t.style().align = param(2) % 48;
    else if (s.starts_with("ESC E ")) t.style().bold = param(2) & 1;
    else if (s.starts_with("ESC - ")) t.style().underline = param(2) & 3;
    else if (s.starts_with("GS B ")) t.style().invert = param(2) & 1;
    else if (s.starts_with("ESC M ")) t.style().font_b = param(2) % 48 != 0;
    else if (s.starts_with("GS ! ")) {
      // Each half of the byte holds a factor less one: 17 is 0x11, so width and height are both
      // doubled.
      t.style().wmul = (param(2) >> 4) + 1;
      t.style().hmul = (param(2) & 15) + 1;
    } else if (s.starts_with("ESC ! ")) {
      // One byte sets all five fields, so a clear bit switches its feature off: 48 doubles width
      // and height and also ends bold and underline.
      std::uint8_t n = param(2);
      t.style().font_b = n & 1;
      t.style().bold = n & 8;
      t.style().hmul = (n & 16) ? 2 : 1;
      t.style().wmul = (n & 32) ? 2 : 1;
      t.style().underline = n & 128;
    } else if (s.starts_with("ESC d ")) t.feed_dots(30 * param(2));
    else if (s.starts_with("ESC J ")) t.feed_dots(param(2));
    else if (s.starts_with("GS h ")) barcode_height = param(2);
    else if (c.raster) t.raster(*c.raster);
    else if (s.starts_with("GS k ")) t.code_box("BARCODE " + s.substr(5), barcode_height + 30);
    else if (s.starts_with("GS ( k ") && c.note.ends_with(": print")) t.code_box(c.note.substr(0, c.note.size() - 7), 200);
    else if (s.starts_with("GS V ")) t.cut(c.note.find("full") != std::string::npos);
  }
  // Also prints a last line that no line feed ended.
  return t.take();
}

}  // namespace thermal_printer::capture
