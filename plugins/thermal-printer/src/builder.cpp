/*
 * Turns a print job into one ESC/POS byte string. build_document writes the initialise and code
 * page commands, then visits the sections in order and appends what each one yields; the first
 * section that fails ends the job with its error. RenderState carries the style in force from
 * section to section, and style_commands writes only the difference between two styles, so the
 * tracked style must match what the printer has really been told. Pictures are the exception to
 * the order: two or more are drawn ahead on several threads and put in at their own places.
 */
#include "thermal_printer/builder.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "thermal_printer/codes.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/table.hpp"

namespace thermal_printer {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which UTF-8 bytes can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The fallback is returned as it stands, so callers pass it in lower case. A present but empty
// string stays empty and does not take the fallback.
std::string word(const std::optional<std::string>& v, std::string_view fallback) {
  return v ? lower(*v) : std::string(fallback);
}

bool on(const std::optional<bool>& v) { return v.value_or(false); }

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Writes the change to the block's style, the text, LF, and then the change back. The style in
// force is therefore the same before and after, and the caller has nothing to update.
Bytes text_block(const Text& section, const TextStyle& current, const CodePage& options,
                 void (*force)(TextStyle&)) {
  // The section's styles replace the current style as a whole.
  TextStyle block = section.styles ? *section.styles : current;
  // Runs after the section's own styles are taken, so a title stays double size and centred
  // whatever they say.
  if (force) force(block);
  Bytes out = style_commands(current, block);
  put(out, encode_text(options, section.text));
  out.push_back(0x0A);
  put(out, style_commands(block, current));
  return out;
}

}  // namespace

// The printer's state after ESC @, with each member set. It is the starting point for the
// differences, so it must agree with what the initialise command leaves behind.
TextStyle default_style() {
  TextStyle s;
  s.align = "left";
  s.font = "A";
  s.size = "normal";
  s.bold = s.underline = s.italic = s.invert = s.rotate = s.upside_down = false;
  return s;
}

// Compares the two styles member by member and writes a command only where they differ; equal
// styles give no bytes. Absent members count as off, left, font A and normal size.
Bytes style_commands(const TextStyle& cur, const TextStyle& next) {
  Bytes out;
  auto toggle = [&](const std::optional<bool>& a, const std::optional<bool>& b, std::initializer_list<std::uint8_t> cmd) {
    if (on(a) == on(b)) return;
    put(out, cmd);
    out.push_back(on(b) ? 1 : 0);
  };
  toggle(cur.bold, next.bold, {0x1B, 0x45});
  toggle(cur.underline, next.underline, {0x1B, 0x2D});
  // Italic has two separate commands, ESC 4 and ESC 5, instead of one with a 0 or 1 after it, so
  // toggle does not fit.
  if (on(cur.italic) != on(next.italic)) put(out, {0x1B, static_cast<std::uint8_t>(on(next.italic) ? 0x34 : 0x35)});
  toggle(cur.invert, next.invert, {0x1D, 0x42});
  toggle(cur.rotate, next.rotate, {0x1B, 0x56});
  toggle(cur.upside_down, next.upside_down, {0x1B, 0x7B});

  std::string font = word(next.font, "a");
  // An unknown word such as "z" differs from "a" but matches no branch and writes nothing. On the
  // way back the words differ again and the harmless reset to font A is sent. Size and align
  // behave the same way.
  if (word(cur.font, "a") != font) {
    if (font == "a") put(out, {0x1B, 0x4D, 0});
    else if (font == "b") put(out, {0x1B, 0x4D, 1});
    else if (font == "c") put(out, {0x1B, 0x4D, 2});
  }
  // GS ! sets only the character size; ESC ! would also reset bold, underline and font.
  std::string size = word(next.size, "normal");
  if (word(cur.size, "normal") != size) {
    if (size == "normal") put(out, {0x1D, 0x21, 0x00});
    else if (size == "height") put(out, {0x1D, 0x21, 0x01});
    else if (size == "width") put(out, {0x1D, 0x21, 0x10});
    else if (size == "double") put(out, {0x1D, 0x21, 0x11});
  }
  std::string align = word(next.align, "left");
  if (word(cur.align, "left") != align) {
    if (align == "left") put(out, {0x1B, 0x61, 0});
    else if (align == "center") put(out, {0x1B, 0x61, 1});
    else if (align == "right") put(out, {0x1B, 0x61, 2});
  }
  return out;
}

RenderState new_render_state() { return RenderState{}; }

// The type is matched case by case, so "Lines" is an error. A line_feed of 0 gives no bytes, which
// still counts as success.
shell::Result<Bytes> feed_cmd(const Feed& feed) {
  if (feed.feed_type == "lines") return Bytes{0x1B, 0x64, feed.value};
  if (feed.feed_type == "dots") return Bytes{0x1B, 0x4A, feed.value};
  if (feed.feed_type == "line_feed") return Bytes(feed.value, 0x0A);
  return shell::err("Unknown feed type");
}

Bytes cut_cmd(const Cut& cut) {
  // GS V 65 feeds and cuts fully, GS V 66 feeds and cuts partially (leaving a hinge).
  std::uint8_t m = cut.mode == "full" ? 0x41 : 0x42;
  return Bytes{0x1D, 0x56, m, cut.feed};
}

Bytes beep_cmd(std::uint8_t times, std::uint8_t duration) {
  // Zero becomes 1 here, for the duration as well; beep_section_cmd turns a duration of 0 into 9.
  auto clamp = [](std::uint8_t v) -> std::uint8_t { return v == 0 ? 1 : std::min<std::uint8_t>(v, 9); };
  std::uint8_t t = clamp(times), d = clamp(duration);
  // Function 97 takes five bytes: fn, the fixed 100, count, on-time, off-time.
  return Bytes{0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, t, d, d};
}

Bytes beep_section_cmd(const Beep& beep) {
  std::uint8_t t = std::clamp<std::uint8_t>(beep.times, 1, 9);
  std::uint8_t d = (beep.duration >= 1 && beep.duration <= 8) ? beep.duration : 9;
  return Bytes{0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, t, d, d};
}

// Pin 2 selects connector 0, and other numbers select 1. ESC p counts in units of 2 ms, hence the
// halving, and one byte holds at most 255: a pulse of 1000 gives 500, sent as 255 for both on and
// off time.
Bytes drawer_cmd(const Drawer& drawer) {
  std::uint8_t m = drawer.pin == 2 ? 0 : 1;
  auto t = static_cast<std::uint8_t>(std::min(drawer.pulse_time / 2, 255));
  return Bytes{0x1B, 0x70, m, t, t};
}

Bytes logo_cmd(const Logo& logo) {
  std::uint8_t m = 0;
  if (logo.mode == "double_width") m = 1;
  else if (logo.mode == "double_height") m = 2;
  else if (logo.mode == "quadruple") m = 3;
  return Bytes{0x1C, 0x70, logo.key_code, m, 0x0A};
}

// Repeats one character across the paper at the current size and font. With 48 characters per
// line, font b gives 48 * 1.3 = 62.4, cut to 62; the count never falls below 10.
Bytes line_cmd(const Line& line, const TextStyle& current, PaperFigures paper) {
  std::string size = word(current.size, "normal");
  std::string font = word(current.font, "a");
  float width_factor = (size == "double" || size == "width") ? 0.5f : 1.0f;
  float font_factor = font == "b" ? 1.3f : font == "c" ? 1.5f : 1.0f;
  int count = static_cast<int>(static_cast<float>(paper.chars_per_line) * width_factor * font_factor);
  if (count < 10) count = 10;
  // The rule character skips the encoder, so it is the one text that must lose its controls here
  // (line feeds included: a rule is one line).
  std::u32string cps = printable_code_points(line.character);
  std::erase(cps, U'\n');
  std::string ch;
  append_utf8(ch, cps.empty() ? U'-' : cps.front());
  Bytes out;
  out.reserve(ch.size() * static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) out.insert(out.end(), ch.begin(), ch.end());
  out.push_back(0x0A);
  return out;
}

Bytes feed_lines_cmd(std::uint8_t n) { return Bytes{0x1B, 0x64, n}; }

namespace {

// Pictures of one job decoded at the same time, at most.
constexpr std::size_t kImageWorkers = 4;

// The raster commands of a job's pictures, drawn side by side: a long ticket comes as several
// page images, each decoded on its own. Slot i holds section i's bytes (empty for other
// sections, and for a job of one picture, which is drawn in order with the rest).
std::vector<std::optional<shell::Result<Bytes>>> image_rasters(const std::vector<PrintSection>& sections, int dots) {
  // Sized in full before any thread starts, so workers write to different elements without a lock
  // and nothing is reallocated under them.
  std::vector<std::optional<shell::Result<Bytes>>> out(sections.size());
  std::vector<std::size_t> images;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (std::holds_alternative<Image>(sections[i])) images.push_back(i);
  if (images.size() < 2) return out;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each position in images to exactly one worker, and a free worker
    // simply takes the next picture.
    for (std::size_t k = next++; k < images.size(); k = next++) {
      const std::size_t i = images[k];
      out[i] = image_section(std::get<Image>(sections[i]), dots);
    }
  };
  std::vector<std::future<void>> helpers;
  // Starts at 1 because the calling thread draws too, which makes three helpers at most.
  for (std::size_t w = 1; w < std::min(images.size(), kImageWorkers); ++w) {
    try {
      helpers.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
      break;  // no thread to be had: this one draws the rest
    }
  }
  work();
  // Waits for the helpers, which hold references to this function's locals, and passes on an
  // exception thrown in one of them.
  for (auto& h : helpers) h.get();
  return out;
}

}  // namespace

// Checks the sections before the printer name, then overwrites the job and style in state, so an
// earlier run leaves no style behind.
shell::Result<Bytes> build_document(RenderState& state, const PrintJobRequest& request) {
  if (request.sections.empty()) return shell::err("No sections to print");
  if (request.printer.empty()) return shell::err("Printer not specified");
  state.job = request;
  state.style = default_style();
  const PaperFigures paper = paper_figures(request.paper_size);
  const CodePage& options = request.options;

  Bytes out{0x1B, 0x40, 0x1B, 0x74, options.code_page};
  auto rasters = image_rasters(request.sections, paper.dots_per_line);
  for (std::size_t index = 0; index < request.sections.size(); ++index) {
    const PrintSection& section = request.sections[index];
    shell::Result<Bytes> part = std::visit(
        [&](const auto& s) -> shell::Result<Bytes> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Title>) {
            return text_block(s, state.style, options, [](TextStyle& t) {
              t.size = "double";
              t.align = "center";
            });
          } else if constexpr (std::is_same_v<S, Subtitle>) {
            return text_block(s, state.style, options, [](TextStyle& t) {
              t.size = "height";
              t.bold = true;
            });
          } else if constexpr (std::is_same_v<S, Text>) {
            return text_block(s, state.style, options, nullptr);
          } else if constexpr (std::is_same_v<S, Feed>) {
            return feed_cmd(s);
          } else if constexpr (std::is_same_v<S, Cut>) {
            return cut_cmd(s);
          } else if constexpr (std::is_same_v<S, Beep>) {
            return beep_section_cmd(s);
          } else if constexpr (std::is_same_v<S, Drawer>) {
            return drawer_cmd(s);
          } else if constexpr (std::is_same_v<S, GlobalStyles>) {
            // The difference must be taken before the style is replaced. The new style replaces
            // the old one whole, so members left out fall back to their defaults.
            Bytes b = style_commands(state.style, s);
            state.style = s;
            return b;
          } else if constexpr (std::is_same_v<S, Qr>) {
            return qr_section(s, state.style);
          } else if constexpr (std::is_same_v<S, Barcode>) {
            return barcode_section(s, state.style);
          } else if constexpr (std::is_same_v<S, Table>) {
            return table_section(s, paper.chars_per_line, options);
          } else if constexpr (std::is_same_v<S, DataMatrixModel>) {
            return data_matrix_command(s);
          } else if constexpr (std::is_same_v<S, Pdf417>) {
            return pdf417_command(s);
          } else if constexpr (std::is_same_v<S, Image>) {
            // Filled only when the job has several pictures. A drawing error waits in its slot
            // until this point, so the earliest failing section is the one reported. Moving is
            // fine as each index is visited once.
            if (rasters[index]) return std::move(*rasters[index]);
            return image_section(s, paper.dots_per_line);
          } else if constexpr (std::is_same_v<S, Logo>) {
            return logo_cmd(s);
          } else {
            // A new alternative in PrintSection without its own branch stops the build here
            // instead of being printed as a rule.
            static_assert(std::is_same_v<S, Line>);
            return line_cmd(s, state.style, paper);
          }
        },
        section);
    if (!part) return std::move(part).take_error();
    put(out, *part);
  }
  return out;
}

}  // namespace thermal_printer
