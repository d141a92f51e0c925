// The strict reader: what it accepts, its defaults, and the documents it refuses whole.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "thermal_printer/reader.hpp"

using namespace thermal_printer;
using namespace tp_test;

namespace {

// The smallest valid section, for cases where the fault lies elsewhere in the document.
Json text_section(const std::string& t) { return Json{{"Text", {{"text", t}}}}; }

// Takes the document by value and returns the changed copy, so the shared base stays intact from
// case to case. The key is replaced if present and added if not.
Json with(Json doc, const std::string& key, Json value) {
  doc[key] = std::move(value);
  return doc;
}
// Also works on a copy, so removing a member for one case does not affect the next.
Json without(Json doc, const std::string& key) {
  doc.erase(key);
  return doc;
}
// Puts the section in an otherwise valid job, so its refusal path begins with "sections[0]".
Json one_section(Json section) { return job(Json::array({std::move(section)})); }

}  // namespace

// Each document departs from a valid job in one respect, so the message can be tied to that fault.
// The wanted text is only a part of the message, which leaves long endings, such as the list of
// known kinds, free to grow.
TEST(Reader, RefusesMalformedDocumentsWithWhereAndWhat) {
  const Json base = job(Json::array({text_section("x")}));
  struct Case {
    const char* name;
    Json doc;
    std::string contains;
  };
  // The numeric cases sit just outside a range or type: 256 and -1 for a byte, 70000 for a word,
  // and 4294967296, which is 2 to the power 32 and would become 0 if it were cut to 32 bits. 3.0
  // is refused like 3.5, since the JSON type counts and not the value. The last case has a good
  // first section, yet the whole document is refused and the path gives index 1.
  const Case cases[] = {
      {"not an object", Json::array(), "expected a PrintJobRequest object, found a sequence"},
      {"no printer", without(base, "printer"), "missing member `printer`"},
      {"no sections", without(base, "sections"), "missing member `sections`"},
      {"no options", without(base, "options"), "missing member `options`"},
      {"no paper size", without(base, "paper_size"), "missing member `paper_size`"},
      {"printer a number", with(base, "printer", 5), "printer: expected a string, found integer `5`"},
      {"paper in lower case", with(base, "paper_size", "mm80"), "paper_size: unknown paper size \"mm80\""},
      {"paper in millimetres", with(base, "paper_size", 80), "paper_size: expected a string"},
      {"options without code_page", with(base, "options", Json{{"encode", "UTF_8"}}), "options: missing member `code_page`"},
      {"code page 256", with(base, "options", Json{{"code_page", 256}}), "options.code_page: expected a byte (an integer from 0 to 255)"},
      {"unknown encoding", with(base, "options", Json{{"code_page", 0}, {"encode", "utf-8"}}), "options.encode: unknown encoding \"utf-8\""},
      {"encode null", with(base, "options", Json{{"code_page", 0}, {"encode", nullptr}}), "options.encode: expected a string, found null"},
      {"use_gbk null", with(base, "options", Json{{"code_page", 0}, {"use_gbk", nullptr}}), "options.use_gbk: expected a boolean, found null"},
      {"bare kind", one_section("Cut"), "sections[0]: expected a section: an object with exactly one member naming its kind, found string \"Cut\""},
      {"kind with a second member", one_section(Json{{"Text", {{"text", "x"}}}, {"align", "center"}}),
       "sections[0]: expected a section: an object with exactly one member naming its kind, found an object with 2 members"},
      {"empty section", one_section(Json::object()), "found an object with 0 members"},
      {"unknown kind", one_section(Json{{"Picture", Json::object()}}), "sections[0]: unknown section kind `Picture`"},
      {"kind in another case", one_section(Json{{"text", {{"text", "x"}}}}), "unknown section kind `text`"},
      {"feed value 256", one_section(Json{{"Feed", {{"feed_type", "lines"}, {"value", 256}}}}),
       "sections[0].Feed.value: expected a byte (an integer from 0 to 255), found integer `256`"},
      {"negative byte", one_section(Json{{"Feed", {{"feed_type", "lines"}, {"value", -1}}}}), "found integer `-1`"},
      {"pulse 70000", one_section(Json{{"Drawer", {{"pin", 2}, {"pulse_time", 70000}}}}),
       "sections[0].Drawer.pulse_time: expected a word (an integer from 0 to 65535), found integer `70000`"},
      {"qr size 3.5", one_section(Json{{"Qr", {{"data", "x"}, {"size", 3.5}, {"error_correction", "M"}, {"model", 2}}}}),
       "sections[0].Qr.size: expected a byte (an integer from 0 to 255), found floating point `3.5`"},
      {"qr size 3.0", one_section(Json{{"Qr", {{"data", "x"}, {"size", 3.0}, {"error_correction", "M"}, {"model", 2}}}}),
       "found floating point `3.0`"},
      {"max_width beyond 32 bits", one_section(Json{{"Image", {{"data", "x"}, {"max_width", 4294967296LL}, {"align", "left"}, {"dithering", false}, {"size", "normal"}}}}),
       "sections[0].Image.max_width: expected a signed 32-bit number"},
      {"truncate null", one_section(Json{{"Table", {{"columns", 1}, {"body", Json::array()}, {"truncate", nullptr}}}}),
       "sections[0].Table.truncate: expected a boolean, found null"},
      {"header of plain strings", one_section(Json{{"Table", {{"columns", 1}, {"header", Json::array({"Item"})}, {"body", Json::array()}, {"truncate", false}}}}),
       "sections[0].Table.header[0]: expected a Text object, found string \"Item\""},
      {"cell without text", one_section(Json{{"Table", {{"columns", 1}, {"body", Json::array({Json::array({Json{{"styles", Json::object()}}})})}, {"truncate", false}}}}),
       "sections[0].Table.body[0][0]: missing member `text`"},
      {"width list of texts", one_section(Json{{"Table", {{"columns", 1}, {"column_widths", Json::array({"48"})}, {"body", Json::array()}, {"truncate", false}}}}),
       "sections[0].Table.column_widths[0]: expected a byte"},
      {"style flag as text", one_section(Json{{"Text", {{"text", "x"}, {"styles", {{"bold", "yes"}}}}}}),
       "sections[0].Text.styles.bold: expected a boolean, found string \"yes\""},
      {"second section broken", job(Json::array({text_section("ok"), Json{{"Cut", {{"mode", "full"}}}}})),
       "sections[1].Cut: missing member `feed`"},
  };
  // A document that is wrongly accepted stops the test, because there is no error text to read
  // from it. A wrong message only marks the case, and the loop goes on.
  for (const auto& c : cases) {
    auto r = read_print_job(c.doc);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.name << ": " << r.error();
  }
}

// Shows where the reader is lenient: members it does not know are skipped both at the top level
// and inside a section, and null styles count as not given.
TEST(Reader, AcceptsTheDocumentWithDefaultsAndSkipsUnknownMembers) {
  Json doc = job(Json::array({Json{{"Cut", {{"mode", "partial"}, {"feed", 0}, {"extra", true}}}},
                              Json{{"Drawer", {{"pin", 2}, {"pulse_time", 500}}}},
                              Json{{"Text", {{"text", "x"}, {"styles", nullptr}}}}}));
  doc["unknown"] = Json::array({1, 2, 3});
  // Replaces the options with code_page alone, so the encoding and use_gbk checked below can only
  // come from the defaults.
  doc["options"] = Json{{"code_page", 16}};
  auto r = read_print_job(doc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->options.code_page, 16);
  EXPECT_EQ(r->options.encode, Encode::ACCENT_REMOVER);
  EXPECT_FALSE(r->options.use_gbk);
  EXPECT_EQ(r->paper_size, PaperSize::Mm80);
  // The two figures belong together: 576 dots over 48 characters gives 12 dots for each character.
  EXPECT_EQ(paper_figures(r->paper_size).chars_per_line, 48);
  EXPECT_EQ(paper_figures(r->paper_size).dots_per_line, 576);
  ASSERT_EQ(r->sections.size(), 3u);
  EXPECT_EQ(std::get<Cut>(r->sections[0]).mode, "partial");
  // 500 does not fit in a byte, so this also shows that pulse_time is read at its full 16 bits.
  EXPECT_EQ(std::get<Drawer>(r->sections[1]).pulse_time, 500);
  EXPECT_FALSE(std::get<Text>(r->sections[2]).styles.has_value());
}

// Lists one section of each kind, with its required members and here and there an optional one, in
// the order of kSectionKinds. The position matters, because the index check below relies on it.
TEST(Reader, ReadsEveryKindAndEveryName) {
  Json sections = Json::array({
      Json{{"Title", {{"text", "t"}}}}, Json{{"Subtitle", {{"text", "s"}}}}, Json{{"Text", {{"text", "x"}}}},
      Json{{"Feed", {{"feed_type", "lines"}, {"value", 1}}}}, Json{{"Cut", {{"mode", "full"}, {"feed", 1}}}},
      Json{{"Beep", {{"times", 1}, {"duration", 1}}}}, Json{{"Drawer", {{"pin", 2}, {"pulse_time", 1}}}},
      Json{{"GlobalStyles", Json::object()}},
      Json{{"Qr", {{"data", "q"}, {"size", 6}, {"error_correction", "M"}, {"model", 2}, {"align", "center"}}}},
      Json{{"Barcode", {{"data", "1"}, {"barcode_type", "EAN13"}, {"width", 2}, {"height", 50}, {"text_position", "below"}}}},
      Json{{"Table", {{"columns", 1}, {"body", Json::array()}, {"truncate", true}}}},
      Json{{"DataMatrix", {{"data", "d"}, {"size", 6}}}},
      Json{{"Pdf417", {{"data", "p"}, {"columns", 1}, {"rows", 3}, {"width", 2}, {"height", 2}, {"error_correction", 1}}}},
      Json{{"Image", {{"data", "i"}, {"max_width", -5}, {"align", "left"}, {"dithering", true}, {"size", "normal"}}}},
      Json{{"Logo", {{"key_code", 1}, {"mode", "normal"}}}}, Json{{"Line", {{"character", "="}}}}});
  auto r = read_print_job(job(sections));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->sections.size(), 16u);
  // index() tells which alternative the section variant holds. Equality with i ties three orders
  // together: this list, the variant's alternatives and kSectionKinds. A new kind has to take the
  // same place in all of them, and the count of 16 here has to grow with it.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(r->sections[i].index(), i) << kSectionKinds[i];
  // Position 13 is the image. Its negative width comes through unchanged, since the reader limits
  // it only to 32 bits.
  EXPECT_EQ(std::get<Image>(r->sections[13]).max_width, -5);

  // Reads each paper name and turns the result back into a name, so a size mapped to the wrong
  // value shows up as a different text.
  for (const char* paper : {"Mm40", "Mm44", "Mm58", "Mm72", "Mm80", "Mm104"}) {
    auto p = read_print_job(job(sections, paper));
    ASSERT_TRUE(p) << paper;
    EXPECT_EQ(paper_name(p->paper_size), paper);
  }
  // Goes through the encodings by number, so the enumerators have to run from 0 to kEncodeCount -
  // 1 without gaps. Each name from encode_name must be read back as the same value, which catches
  // a name that is missing from one direction or listed twice.
  for (int e = 0; e < kEncodeCount; ++e) {
    std::string name(encode_name(static_cast<Encode>(e)));
    auto p = read_print_job(job(sections, "Mm80", Json{{"code_page", 0}, {"encode", name}, {"use_gbk", true}}));
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->options.encode, static_cast<Encode>(e));
    EXPECT_TRUE(p->options.use_gbk);
  }
}

// The request holds only printer_info, so the values checked come from the reader's defaults. Its
// section list is empty, which also shows that reading accepts an empty list; refusing one is the
// builder's task.
TEST(Reader, TestRequestDefaultsAndRefusals) {
  Json info = job(Json::array());
  auto r = read_test_request(Json{{"printer_info", info}});
  ASSERT_TRUE(r) << r.error();
  const TestPrintRequest& t = *r;
  // These ten flags and the seven in the next loop are all the flags of a test request. A new flag
  // belongs in one of the two lists, according to its default.
  for (bool on : {t.include_text, t.include_text_styles, t.include_alignment, t.include_columns, t.include_separators,
                  t.include_barcode, t.include_qr, t.include_beep, t.cut_paper, t.test_feed})
    EXPECT_TRUE(on);
  for (bool off : {t.include_custom_text, t.include_barcode_types, t.include_image, t.test_cash_drawer, t.test_all_fonts,
                   t.test_invert, t.test_rotate})
    EXPECT_FALSE(off);
  EXPECT_FALSE(t.custom_text);
  EXPECT_FALSE(t.image_base64);

  // The two optional texts accept null as not given, unlike the flags: the cut_paper case below is
  // refused for the same null.
  auto nulls = read_test_request(Json{{"printer_info", info}, {"custom_text", nullptr}, {"image_base64", nullptr}});
  ASSERT_TRUE(nulls) << nulls.error();

  struct Case {
    Json doc;
    std::string contains;
  };
  // Faults inside the nested job are reported with "printer_info" in front, while those of the
  // test request itself start with the member's own name. 1 is not taken for true.
  const Case cases[] = {
      {Json::object(), "missing member `printer_info`"},
      {Json{{"printer_info", info}, {"cut_paper", nullptr}}, "cut_paper: expected a boolean, found null"},
      {Json{{"printer_info", info}, {"include_qr", 1}}, "include_qr: expected a boolean, found integer `1`"},
      {Json{{"printer_info", without(info, "sections")}}, "printer_info: missing member `sections`"},
      {Json{{"printer_info", info}, {"custom_text", 5}}, "custom_text: expected a string"},
  };
  // As in the job cases, acceptance stops the test, while a wrong message lets the remaining cases
  // run.
  for (const auto& c : cases) {
    auto bad = read_test_request(c.doc);
    ASSERT_FALSE(bad) << c.contains;
    EXPECT_NE(bad.error().find(c.contains), std::string::npos) << bad.error();
  }
}

// Compares the written text and not the parsed values, because two objects with their members in a
// different order could otherwise count as equal. The declared order is not alphabetical, so
// sorted keys would fail here.
TEST(Reader, PrinterInfoIsWrittenInDeclaredOrder) {
  PrinterInfo p{"Kitchen", "USB", "USB001", "Idle"};
  EXPECT_EQ(to_json(p).dump(), R"({"name":"Kitchen","interface_type":"USB","identifier":"USB001","status":"Idle"})");
}
