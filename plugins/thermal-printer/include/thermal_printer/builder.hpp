#pragma once
// The ESC/POS document builder: initialisation, code page, then every section in order, keeping a
// current text style. Pure: bytes or one error text, nothing kept between jobs.
#include <cstdint>

#include "shell/result.hpp"
#include "thermal_printer/encoding.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

// The current style has the fields of GlobalStyles; an absent text field reads as its default
// ("left", "a", "normal") and an absent flag as off.
using TextStyle = GlobalStyles;
TextStyle default_style();

// Bytes that take the printer from one style to another; empty when nothing differs.
// Sizes go through GS ! so that bold, underline and font stay as they are.
Bytes style_commands(const TextStyle& current, const TextStyle& next);

struct RenderState {
  PrintJobRequest job;
  TextStyle style = default_style();
};
RenderState new_render_state();

shell::Result<Bytes> build_document(RenderState& state, const PrintJobRequest& request);

// Section helpers.
shell::Result<Bytes> feed_cmd(const Feed& feed);
Bytes cut_cmd(const Cut& cut);
Bytes beep_section_cmd(const Beep& beep);
Bytes drawer_cmd(const Drawer& drawer);
Bytes logo_cmd(const Logo& logo);
Bytes line_cmd(const Line& line, const TextStyle& current, PaperFigures paper);

// Command helpers the test page writes directly.
Bytes feed_lines_cmd(std::uint8_t n);
// ESC ( A function 97: count, on-time and off-time (100 ms units); both clamped to 1..9.
Bytes beep_cmd(std::uint8_t times, std::uint8_t duration);

}  // namespace thermal_printer
