// Golden bytes of every section kind and style, read from the document as the page sends it.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "thermal_printer/builder.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/reader.hpp"

using namespace thermal_printer;
using namespace tp_test;
using namespace std::string_literals;

namespace {

// Takes the same way as a real job, from JSON through the reader to the builder. The "reader: "
// prefix shows which of the two stages refused the document.
shell::Result<Bytes> build(const Json& sections, const std::string& paper = "Mm80",
                           const Json& options = Json{{"code_page", 0}}) {
  auto request = read_print_job(job(sections, paper, options));
  if (!request) return shell::err("reader: " + request.error());
  RenderState state = new_render_state();
  return build_document(state, *request);
}

// The bytes after the job's opening ESC @ ESC t 0.
std::string body(const Json& sections, const std::string& paper = "Mm80") {
  // Checks the five opening bytes and strips them, so expected values hold just the section's own
  // output. Failures come back as text too, which makes a failed build show its message in the
  // comparison instead of crashing the test.
  auto r = build(sections, paper);
  if (!r) return "error: " + r.error();
  Bytes b = *r;
  if (b.size() < 5 || hex(Bytes(b.begin(), b.begin() + 5)) != "1B 40 1B 74 00") return "bad opening: " + hex(b);
  return hex(Bytes(b.begin() + 5, b.end()));
}

// A build that succeeds returns "built " and its bytes, which cannot equal an expected message, so
// a missing error fails the comparison and shows what was produced.
std::string error_of(const Json& sections) {
  auto r = build(sections);
  return r ? "built " + hex(*r) : r.error();
}

// Null styles leave the member out altogether; the case of a member present with the value null is
// written out by hand in the goldens.
Json text(const std::string& t, Json styles = nullptr) {
  Json rec = {{"text", t}};
  if (!styles.is_null()) rec["styles"] = styles;
  return Json{{"Text", rec}};
}

// One table row: the name is printed when the comparison fails, and bytes is the expected output
// as hex text without the opening.
struct Golden {
  const char* name;
  Json sections;
  std::string bytes;
};

}  // namespace

// Code page 17 must show up as 0x11 in the fifth byte. The comparison covers the whole output, so
// a cut or feed added at the end would fail it.
TEST(Builder, OpensWithInitialiseAndTheCodePageAndAddsNothingAtTheEnd) {
  auto r = build(Json::array({text("Hi")}), "Mm80", Json{{"code_page", 17}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(hex(*r), hex(hx("1B 40 1B 74 11 'Hi' 0A")));
}

// Expected bytes go through hx and back through hex, which gives them the same spacing and
// capitals as the result of body. Styled cases list the commands before the text and those that
// undo them after the LF. In the case of bold replaced by align, bold goes off for the block and
// on again afterwards, because the block's styles replace the style in force as a whole.
TEST(Builder, SectionGoldens) {
  const Golden cases[] = {
      {"plain text", Json::array({text("Hola")}), hex(hx("'Hola' 0A"))},
      {"title: double size, centred, back after",
       Json::array({Json{{"Title", {{"text", "T"}}}}}), hex(hx("1D 21 11 1B 61 01 'T' 0A 1D 21 00 1B 61 00"))},
      {"subtitle: double height and bold",
       Json::array({Json{{"Subtitle", {{"text", "S"}}}}}), hex(hx("1B 45 01 1D 21 01 'S' 0A 1B 45 00 1D 21 00"))},
      {"bold with double size keeps bold (GS ! leaves it alone)",
       Json::array({text("x", {{"bold", true}, {"size", "double"}})}),
       hex(hx("1B 45 01 1D 21 11 'x' 0A 1B 45 00 1D 21 00"))},
      {"underline, italic, invert, rotate, upside down",
       Json::array({text("x", {{"underline", true}, {"italic", true}, {"invert", true}, {"rotate", true}, {"upside_down", true}})}),
       hex(hx("1B 2D 01 1B 34 1D 42 01 1B 56 01 1B 7B 01 'x' 0A 1B 2D 00 1B 35 1D 42 00 1B 56 00 1B 7B 00"))},
      {"font B in capitals, size width", Json::array({text("x", {{"font", "B"}, {"size", "WIDTH"}})}),
       hex(hx("1B 4D 01 1D 21 10 'x' 0A 1B 4D 00 1D 21 00"))},
      {"font c and height", Json::array({text("x", {{"font", "c"}, {"size", "height"}})}),
       hex(hx("1B 4D 02 1D 21 01 'x' 0A 1B 4D 00 1D 21 00"))},
      {"unknown words write nothing", Json::array({text("x", {{"align", "justify"}, {"font", "z"}, {"size", "huge"}})}),
       hex(hx("'x' 0A 1B 4D 00 1D 21 00 1B 61 00"))},
      {"centre in capitals", Json::array({text("x", {{"align", "CENTER"}})}), hex(hx("1B 61 01 'x' 0A 1B 61 00"))},
      {"bold in force: plain text writes no style",
       Json::array({Json{{"GlobalStyles", {{"bold", true}}}}, text("x")}), hex(hx("1B 45 01 'x' 0A"))},
      {"bold in force: styles with only align replace it",
       Json::array({Json{{"GlobalStyles", {{"bold", true}}}}, text("x", {{"align", "right"}})}),
       hex(hx("1B 45 01 1B 45 00 1B 61 02 'x' 0A 1B 45 01 1B 61 00"))},
      {"global size double then subtitle", Json::array({Json{{"GlobalStyles", {{"size", "double"}}}}, Json{{"Subtitle", {{"text", "S"}}}}}),
       hex(hx("1D 21 11 1B 45 01 1D 21 01 'S' 0A 1B 45 00 1D 21 11"))},
      {"styles null is absent", Json::array({Json{{"Text", {{"text", "x"}, {"styles", nullptr}}}}}), hex(hx("'x' 0A"))},
      {"members beside text are skipped",
       Json::array({Json{{"Text", {{"text", "x"}, {"align", "Center"}, {"style", "bold"}}}}}), hex(hx("'x' 0A"))},
      {"feed lines", Json::array({Json{{"Feed", {{"feed_type", "lines"}, {"value", 3}}}}}), hex(hx("1B 64 03"))},
      {"feed dots", Json::array({Json{{"Feed", {{"feed_type", "dots"}, {"value", 200}}}}}), hex(hx("1B 4A C8"))},
      {"feed line_feed", Json::array({Json{{"Feed", {{"feed_type", "line_feed"}, {"value", 2}}}}}), hex(hx("0A 0A"))},
      {"feed line_feed 0", Json::array({Json{{"Feed", {{"feed_type", "line_feed"}, {"value", 0}}}}}), ""},
      {"cut full: GS V 65", Json::array({Json{{"Cut", {{"mode", "full"}, {"feed", 3}}}}}), hex(hx("1D 56 41 03"))},
      {"cut partial: GS V 66", Json::array({Json{{"Cut", {{"mode", "partial"}, {"feed", 0}}}}}), hex(hx("1D 56 42 00"))},
      {"cut partial_alt2", Json::array({Json{{"Cut", {{"mode", "partial_alt2"}, {"feed", 5}}}}}), hex(hx("1D 56 42 05"))},
      {"cut Full in capitals is not full", Json::array({Json{{"Cut", {{"mode", "Full"}, {"feed", 1}}}}}), hex(hx("1D 56 42 01"))},
      {"beep: fn 97 with count, on and off", Json::array({Json{{"Beep", {{"times", 3}, {"duration", 5}}}}}),
       hex(hx("1B 28 41 05 00 61 64 03 05 05"))},
      {"beep times 0 and duration 0", Json::array({Json{{"Beep", {{"times", 0}, {"duration", 0}}}}}),
       hex(hx("1B 28 41 05 00 61 64 01 09 09"))},
      {"beep times 12 and duration 8", Json::array({Json{{"Beep", {{"times", 12}, {"duration", 8}}}}}),
       hex(hx("1B 28 41 05 00 61 64 09 08 08"))},
      {"drawer pin 2", Json::array({Json{{"Drawer", {{"pin", 2}, {"pulse_time", 100}}}}}), hex(hx("1B 70 00 32 32"))},
      {"drawer pin 5, long pulse", Json::array({Json{{"Drawer", {{"pin", 5}, {"pulse_time", 1000}}}}}),
       hex(hx("1B 70 01 FF FF"))},
      {"logo quadruple", Json::array({Json{{"Logo", {{"key_code", 7}, {"mode", "quadruple"}}}}}), hex(hx("1C 70 07 03 0A"))},
      {"logo double_width", Json::array({Json{{"Logo", {{"key_code", 1}, {"mode", "double_width"}}}}}), hex(hx("1C 70 01 01 0A"))},
      {"logo other", Json::array({Json{{"Logo", {{"key_code", 1}, {"mode", "Quadruple"}}}}}), hex(hx("1C 70 01 00 0A"))},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.sections), c.bytes) << c.name;
}

// Checks the length of the rule against paper, size and font. On Mm80 with 48 characters, width
// gives 48 * 0.5 = 24, font b 62.4 cut to 62, and font c 72. Mm58 has 32, so double gives 16, and
// the Mm40 case lands on the lower limit of 10.
TEST(Builder, RuleLinesCountByPaperSizeAndFont) {
  struct Case {
    const char* name;
    std::string paper;
    Json styles;
    std::string character;
    std::string one;
    int count;
  };
  // The s suffix on the literal with \x00 keeps the zero byte in the string; without it the text
  // would end there and the case would not test that control. The box-drawing character takes
  // three bytes but counts as one column.
  const Case cases[] = {
      {"empty character on Mm80", "Mm80", nullptr, "", "-", 48},
      {"equals under size width", "Mm80", {{"size", "width"}}, "=", "=", 24},
      {"font b", "Mm80", {{"font", "b"}}, "*", "*", 62},
      {"font c", "Mm80", {{"font", "C"}}, "*", "*", 72},
      {"Mm58 double", "Mm58", {{"size", "double"}}, "-", "-", 16},
      {"Mm40 double: at least 10", "Mm40", {{"size", "double"}}, "-", "-", 10},
      {"first character only, UTF-8 as it is", "Mm58", nullptr, "\xE2\x95\x90x", "\xE2\x95\x90", 32},
      {"controls never reach the printer", "Mm58", nullptr, "\x1Bp\x00"s, "p", 32},
      {"a rule of controls alone is dashes", "Mm58", nullptr, "\n\x1B\x07", "-", 32},
  };
  for (const auto& c : cases) {
    Json sections = Json::array();
    // The style goes in as a section of its own, since a Line has no styles member and takes its
    // width from the style in force.
    if (!c.styles.is_null()) sections.push_back(Json{{"GlobalStyles", c.styles}});
    sections.push_back(Json{{"Line", {{"character", c.character}}}});
    auto r = build(sections, c.paper);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    std::string want;
    for (int i = 0; i < c.count; ++i) want += c.one;
    want += '\n';
    // Looks at the tail of the output, because the opening and any style commands come before the
    // rule.
    std::string got(r->end() - static_cast<std::ptrdiff_t>(want.size()), r->end());
    EXPECT_EQ(got, want) << c.name;
    // The rule line writes no style command of its own: only the GlobalStyles section does.
    std::size_t style_len = 0;
    if (!c.styles.is_null()) {
      // Reads the same styles through the reader to learn how many bytes their commands take, so
      // the size check below needs no fixed number for each case.
      auto styled = read_print_job(job(Json::array({Json{{"GlobalStyles", c.styles}}})));
      style_len = style_commands(default_style(), std::get<GlobalStyles>(styled->sections[0])).size();
    }
    // Five opening bytes, the style commands and the rule must account for the whole output. A
    // surplus command anywhere would make the size differ.
    EXPECT_EQ(r->size(), 5 + style_len + want.size()) << c.name;
  }
}

// Only the control characters go: the printable letters that followed them stay, so ESC p leaves a
// plain p and GS V a plain V. LF survives as a line break, while tab and CR are dropped. The
// literal is split before B because a hex escape would otherwise take B as another digit.
TEST(Builder, ControlCharactersInTextNeverReachThePrinter) {
  // ESC p would open the drawer, GS V would cut: a menu name must not do either.
  EXPECT_EQ(body(Json::array({text("A\x1Bp\x00\x19\x19" "B\nC\tD\r\x1DV"s)})), hex(hx("'ApB' 0A 'CDV' 0A")));
  // Titles go through the same encoder as plain text, so their own style commands are the only
  // escapes left in the output.
  Json title = Json::array({Json{{"Title", {{"text", "\x10\x14\x01\x02Menu"}}}}});
  EXPECT_EQ(body(title), hex(hx("1D 21 11 1B 61 01 'Menu' 0A 1D 21 00 1B 61 00")));
}

// The options name no encoding, so the default applies: the two UTF-8 bytes of the accented e
// become the single byte 65, a plain e.
TEST(Builder, DefaultEncodingIsTheAccentRemover) {
  EXPECT_EQ(body(Json::array({text("Caf\xC3\xA9")})), hex(hx("43 61 66 65 0A")));
}

TEST(Builder, FailuresAreOneTextAndNoBytes) {
  // Sections and printer are both empty here, and the error is about the sections, which fixes the
  // order of the two checks. The reader accepts both empty values; refusing them is left to the
  // builder.
  auto none = read_print_job(Json{{"printer", ""}, {"sections", Json::array()}, {"options", {{"code_page", 0}}}, {"paper_size", "Mm80"}});
  ASSERT_TRUE(none) << none.error();
  RenderState s1 = new_render_state();
  auto r1 = build_document(s1, *none);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "No sections to print");

  auto unnamed = read_print_job(Json{{"printer", ""}, {"sections", Json::array({text("x")})}, {"options", {{"code_page", 0}}}, {"paper_size", "Mm80"}});
  ASSERT_TRUE(unnamed) << unnamed.error();
  RenderState s2 = new_render_state();
  auto r2 = build_document(s2, *unnamed);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Printer not specified");

  // The capital in "Lines" makes the feed type unknown. Two good texts come first, yet the result
  // is the message alone, without their bytes.
  EXPECT_EQ(error_of(Json::array({text("a"), text("b"), Json{{"Feed", {{"feed_type", "Lines"}, {"value", 1}}}}, text("c")})),
            "Unknown feed type");
}

// A long ticket's pages are drawn side by side: the job holds each page's raster in the order of
// its sections, and the first section that cannot be drawn is the one its failure names.
TEST(Builder, PicturesOfOneJobKeepTheirOrder) {
  // Height and pattern both depend on n, so no two pages give the same raster and a swap would
  // show in the comparison.
  auto page = [](int n) {
    return base64(png(96, 40 + n, 1, [n](int x, int y, std::uint8_t* p) { p[0] = (x + y * n) % (n + 2) == 0 ? 0 : 255; }));
  };
  auto picture = [](const std::string& data) {
    return Json{{"Image", {{"data", data}, {"max_width", 0}, {"align", "center"}, {"dithering", false}, {"size", "normal"}}}};
  };
  Json sections = Json::array();
  std::string expected;
  // Nine pictures are more than the four workers, so some worker has to draw several. A cut after
  // every third makes picture numbers and section numbers drift apart, which would expose a raster
  // stored under the wrong index.
  for (int n = 1; n <= 9; ++n) {
    sections.push_back(picture(page(n)));
    // Draws the page directly, outside the threaded path, at 576 dots to match the Mm80 paper that
    // body uses by default.
    auto alone = image_section(Image{page(n), 0, "center", false, "normal"}, 576);
    ASSERT_TRUE(alone) << alone.error();
    expected += (expected.empty() ? "" : " ") + hex(*alone);
    if (n % 3 == 0) {
      sections.push_back(Json{{"Cut", {{"mode", "partial"}, {"feed", 0}}}});
      expected += " " + body(Json::array({sections.back()}));
    }
  }
  EXPECT_EQ(body(sections), expected);

  // Two pictures are broken at once, at sections 2 and 6. Whichever thread finishes first, the
  // message must be that of section 2, whose three characters are not valid base64. Once that one
  // is mended, section 6 is reported: its base64 is fine, but the data stops just after the PNG
  // signature.
  Json broken = sections;
  broken[2] = picture("abc");
  broken[6] = picture(base64(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}));
  EXPECT_EQ(error_of(broken), "Error decoding base64: invalid length 3 (base64 comes in groups of four)");
  broken[2] = sections[2];
  EXPECT_EQ(error_of(broken), "Error loading image: the file is damaged or incomplete");
}
