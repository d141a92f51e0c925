/*
 * Turns the JSON arguments of the print commands into typed requests, and printer information back
 * into JSON. The two entry points start with an empty Where and pass it down beside each value;
 * the nested readers extend it, so a refusal can name the exact spot. The first mismatch throws a
 * Refusal through all the readers, and the entry point returns its text as an error, so a caller
 * gets a complete request or one message. Members that no reader asks for are skipped, except
 * around a section, which must have exactly one. Only shape, type, range and known names are
 * checked here; whether a document can be printed is decided later, by the builder.
 */
#include "thermal_printer/reader.hpp"

#include <limits>
#include <string>

#include "shell/invoke.hpp"

namespace thermal_printer {

using shell::Json;

namespace {

// Inside this file a refusal unwinds to the entry point, which turns it into a value.
struct Refusal {
  // The finished message with its path already in front, so the entry points pass it on as it is.
  std::string text;
};

// Where in the document a value sits, for the refusal text ("sections[2].Feed.value").
class Where {
 public:
  // An empty path stands for the document itself.
  Where() = default;
  // Works on a copy, so one parent can be extended for many children. The dot is left out at the
  // root: "sections", then item(2), then member("Feed") gives "sections[2].Feed".
  Where member(std::string_view name) const {
    Where w = *this;
    if (!w.path_.empty()) w.path_ += '.';
    w.path_ += name;
    return w;
  }
  // Adds no dot, so lists inside lists read as "body[0][0]".
  Where item(std::size_t index) const {
    Where w = *this;
    w.path_ += "[" + std::to_string(index) + "]";
    return w;
  }
  // Being noreturn, it can end a function that has to return a value, as integer and read_section
  // do. At the root the message stands alone, without a leading colon.
  [[noreturn]] void refuse(const std::string& what) const {
    throw Refusal{path_.empty() ? what : path_ + ": " + what};
  }

 private:
  std::string path_;
};

std::string found(const Json& v) { return "found " + shell::args::describe(v); }

// Hands back the same value once it is known to be an object, so callers can check and bind in one
// line. The record name serves only the message.
const Json& object(const Json& v, const Where& at, std::string_view record) {
  if (!v.is_object()) at.refuse("expected a " + std::string(record) + " object, " + found(v));
  return v;
}

// Null counts as absent for optional members only; the callers decide.
const Json* member(const Json& obj, std::string_view name) {
  // A null pointer means that the member is absent, while a member holding JSON null gives a
  // pointer to that null. The pointer leads into obj and is valid only as long as obj is.
  auto it = obj.find(std::string(name));
  return it == obj.end() ? nullptr : &*it;
}

// A missing member is reported at the object that lacks it, as in "options: missing member
// `code_page`". A JSON null passes here and is refused by the type check that follows.
const Json& required(const Json& obj, const Where& at, std::string_view name) {
  const Json* v = member(obj, name);
  if (!v) at.refuse("missing member `" + std::string(name) + "`");
  return *v;
}

// Folds null into absent, for members where both mean "not given".
const Json* optional(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  return (v && v->is_null()) ? nullptr : v;
}

// Nothing is converted: the number 5 is refused, not read as "5".
std::string text(const Json& v, const Where& at) {
  if (!v.is_string()) at.refuse("expected a string, " + found(v));
  return v.get<std::string>();
}

// Takes only true and false; 1 and "yes" are refused.
bool flag(const Json& v, const Where& at) {
  if (!v.is_boolean()) at.refuse("expected a boolean, " + found(v));
  return v.get<bool>();
}

// Only JSON integers inside the range; 3.0 and 1e2 are fractions here.
std::int64_t integer(const Json& v, const Where& at, std::int64_t lo, std::int64_t hi, std::string_view type) {
  std::string expected = "expected " + std::string(type) + " (an integer from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + "), ";
  // Unsigned values come first because is_number_integer is true for them too, and one above the
  // signed maximum would turn negative when read as int64. Only the upper bound is tested, which
  // is enough as long as lo is not above zero and hi is not negative, as with the three callers
  // below.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) at.refuse(expected + found(v));
    return static_cast<std::int64_t>(u);
  }
  // Signed values need both bounds: -1 read as a byte is below 0 and is refused.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) at.refuse(expected + found(v));
    return n;
  }
  // Fractions, strings, null and the other types end here.
  at.refuse(expected + found(v));
}

// The range is checked before the cast, so narrowing cannot change the value: 255 passes and 256
// is refused instead of becoming 0. The same holds for word and signed32.
std::uint8_t byte(const Json& v, const Where& at) { return static_cast<std::uint8_t>(integer(v, at, 0, 255, "a byte")); }
std::uint16_t word(const Json& v, const Where& at) {
  return static_cast<std::uint16_t>(integer(v, at, 0, 65535, "a word"));
}
std::int32_t signed32(const Json& v, const Where& at) {
  return static_cast<std::int32_t>(integer(v, at, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), "a signed 32-bit number"));
}

const Json& list(const Json& v, const Where& at) {
  if (!v.is_array()) at.refuse("expected a list, " + found(v));
  return v;
}

// Record readers: each takes its object and where it sits.
std::string req_text(const Json& o, const Where& at, std::string_view name) {
  // The lookup gets the parent's path and the type check the member's own, so a missing member and
  // a mistyped one are reported at different places. The other req_ readers do the same.
  return text(required(o, at, name), at.member(name));
}
std::uint8_t req_byte(const Json& o, const Where& at, std::string_view name) {
  return byte(required(o, at, name), at.member(name));
}
bool req_flag(const Json& o, const Where& at, std::string_view name) {
  return flag(required(o, at, name), at.member(name));
}
// Absent and null both give nullopt, but a value of the wrong type still refuses the document.
std::optional<std::string> opt_text(const Json& o, const Where& at, std::string_view name) {
  const Json* v = optional(o, name);
  if (!v) return std::nullopt;
  return text(*v, at.member(name));
}
// Keeps three outcomes apart: true, false and not given.
std::optional<bool> opt_flag(const Json& o, const Where& at, std::string_view name) {
  const Json* v = optional(o, name);
  if (!v) return std::nullopt;
  return flag(*v, at.member(name));
}
// A flag with a default: absent takes the default, null refuses.
bool default_flag(const Json& o, const Where& at, std::string_view name, bool fallback) {
  // Looks up with member and not optional, since optional would hide a null and let the default
  // replace it.
  const Json* v = member(o, name);
  if (!v) return fallback;
  return flag(*v, at.member(name));
}

// All nine members are optional, so an empty object is valid and leaves every style unset. The
// names in align, font and size are taken as text without checking them against a list.
GlobalStyles read_styles(const Json& v, const Where& at) {
  const Json& o = object(v, at, "GlobalStyles");
  GlobalStyles s;
  s.bold = opt_flag(o, at, "bold");
  s.underline = opt_flag(o, at, "underline");
  s.align = opt_text(o, at, "align");
  s.italic = opt_flag(o, at, "italic");
  s.invert = opt_flag(o, at, "invert");
  s.font = opt_text(o, at, "font");
  s.rotate = opt_flag(o, at, "rotate");
  s.upside_down = opt_flag(o, at, "upside_down");
  s.size = opt_text(o, at, "size");
  return s;
}

// Shared by titles, subtitles, text sections and table cells; record only changes the name used in
// the refusal.
Text read_text(const Json& v, const Where& at, std::string_view record) {
  const Json& o = object(v, at, record);
  Text t;
  t.text = req_text(o, at, "text");
  if (const Json* s = optional(o, "styles")) t.styles = read_styles(*s, at.member("styles"));
  return t;
}

std::vector<Text> read_cells(const Json& v, const Where& at) {
  const Json& l = list(v, at);
  std::vector<Text> cells;
  cells.reserve(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) cells.push_back(read_text(l[i], at.item(i), "Text"));
  return cells;
}

// Reads the header and the body rows with the same cell reader. Row lengths and the number of
// widths are not compared with columns here, so code that uses a Table gets them as the document
// gave them.
Table read_table(const Json& o, const Where& at) {
  Table t;
  t.columns = req_byte(o, at, "columns");
  // Without this member column_widths stays unset, which differs from an empty list: that gives a
  // vector with no entries.
  if (const Json* w = optional(o, "column_widths")) {
    Where wat = at.member("column_widths");
    const Json& l = list(*w, wat);
    std::vector<std::uint8_t> widths;
    widths.reserve(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) widths.push_back(byte(l[i], wat.item(i)));
    t.column_widths = std::move(widths);
  }
  if (const Json* h = optional(o, "header")) t.header = read_cells(*h, at.member("header"));
  Where bat = at.member("body");
  // The body has to be present but may be empty, which gives a table without rows.
  const Json& rows = list(required(o, at, "body"), bat);
  t.body.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) t.body.push_back(read_cells(rows[i], bat.item(i)));
  t.truncate = req_flag(o, at, "truncate");
  return t;
}

// The single member's name selects the kind and its value holds the fields. The object check comes
// first because size() alone would not do: a plain string such as "Cut" also has size 1. Exactly
// one member also makes the begin() calls below valid.
PrintSection read_section(const Json& v, const Where& at) {
  if (!v.is_object() || v.size() != 1)
    at.refuse("expected a section: an object with exactly one member naming its kind, " +
              (v.is_object() ? "found an object with " + std::to_string(v.size()) + " members" : found(v)));
  const std::string& kind = v.begin().key();
  const Json& value = v.begin().value();
  Where r = at.member(kind);
  // Runs only once a kind has matched, so an unknown kind is reported as unknown even when its
  // value is not an object.
  auto rec = [&](std::string_view name) -> const Json& { return object(value, r, name); };
  if (kind == "Title") return Title{read_text(value, r, "Title")};
  if (kind == "Subtitle") return Subtitle{read_text(value, r, "Subtitle")};
  if (kind == "Text") return read_text(value, r, "Text");
  if (kind == "Feed") {
    const Json& o = rec("Feed");
    // Braced initialisers are evaluated from left to right, so with both members missing the
    // refusal names feed_type. The order must also match the fields of the struct.
    return Feed{req_text(o, r, "feed_type"), req_byte(o, r, "value")};
  }
  if (kind == "Cut") {
    const Json& o = rec("Cut");
    return Cut{req_text(o, r, "mode"), req_byte(o, r, "feed")};
  }
  if (kind == "Beep") {
    const Json& o = rec("Beep");
    return Beep{req_byte(o, r, "times"), req_byte(o, r, "duration")};
  }
  if (kind == "Drawer") {
    const Json& o = rec("Drawer");
    Drawer d;
    d.pin = req_byte(o, r, "pin");
    // A word and not a byte, so that a value such as 500 fits.
    d.pulse_time = word(required(o, r, "pulse_time"), r.member("pulse_time"));
    return d;
  }
  if (kind == "GlobalStyles") return read_styles(value, r);
  if (kind == "Qr") {
    const Json& o = rec("Qr");
    Qr q;
    q.data = req_text(o, r, "data");
    q.size = req_byte(o, r, "size");
    q.error_correction = req_text(o, r, "error_correction");
    q.model = req_byte(o, r, "model");
    q.align = opt_text(o, r, "align");
    return q;
  }
  if (kind == "Barcode") {
    const Json& o = rec("Barcode");
    Barcode b;
    b.data = req_text(o, r, "data");
    b.barcode_type = req_text(o, r, "barcode_type");
    b.width = req_byte(o, r, "width");
    b.height = req_byte(o, r, "height");
    b.text_position = req_text(o, r, "text_position");
    b.align = opt_text(o, r, "align");
    return b;
  }
  if (kind == "Table") return read_table(rec("Table"), r);
  if (kind == "DataMatrix") {
    // The path uses the kind "DataMatrix" from the document, while the message for a value that is
    // not an object names the record "DataMatrixModel".
    const Json& o = rec("DataMatrixModel");
    return DataMatrixModel{req_text(o, r, "data"), req_byte(o, r, "size")};
  }
  if (kind == "Pdf417") {
    const Json& o = rec("Pdf417");
    Pdf417 p;
    p.data = req_text(o, r, "data");
    p.columns = req_byte(o, r, "columns");
    p.rows = req_byte(o, r, "rows");
    p.width = req_byte(o, r, "width");
    p.height = req_byte(o, r, "height");
    p.error_correction = req_byte(o, r, "error_correction");
    return p;
  }
  if (kind == "Image") {
    const Json& o = rec("Image");
    Image im;
    im.data = req_text(o, r, "data");
    // Signed, so a negative width such as -5 is accepted at this stage.
    im.max_width = signed32(required(o, r, "max_width"), r.member("max_width"));
    im.align = req_text(o, r, "align");
    im.dithering = req_flag(o, r, "dithering");
    im.size = req_text(o, r, "size");
    return im;
  }
  if (kind == "Logo") {
    const Json& o = rec("Logo");
    return Logo{req_byte(o, r, "key_code"), req_text(o, r, "mode")};
  }
  if (kind == "Line") {
    const Json& o = rec("Line");
    return Line{req_text(o, r, "character")};
  }
  // The list in the message comes from kSectionKinds, but the matching is done by the branches
  // above. A new kind needs both: with only the array entry it would be refused and named as
  // expected in the same message.
  std::string kinds;
  for (auto k : kSectionKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(k);
  at.refuse("unknown section kind `" + kind + "`, expected one of " + kinds);
}

CodePage read_code_page(const Json& v, const Where& at) {
  const Json& o = object(v, at, "CodePage");
  CodePage c;
  c.code_page = req_byte(o, at, "code_page");
  // Absent keeps the default that CodePage itself sets. The lookup uses member, so a null reaches
  // the string check and is refused.
  if (const Json* e = member(o, "encode")) {
    Where eat = at.member("encode");
    std::string name = text(*e, eat);
    auto parsed = encode_from_name(name);
    // dump() puts the name in quotes and escapes it, so odd characters stay visible in the
    // message.
    if (!parsed) eat.refuse("unknown encoding " + Json(name).dump() + ", expected a name such as UTF_8 or WINDOWS_1252");
    c.encode = *parsed;
  }
  c.use_gbk = default_flag(o, at, "use_gbk", false);
  return c;
}

// The reading order decides which problem is reported when there are several: printer, sections,
// options, then paper_size. An empty sections list passes here and is refused by the builder.
PrintJobRequest read_job(const Json& v, const Where& at) {
  const Json& o = object(v, at, "PrintJobRequest");
  PrintJobRequest job;
  job.printer = req_text(o, at, "printer");
  Where sat = at.member("sections");
  const Json& sections = list(required(o, at, "sections"), sat);
  job.sections.reserve(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) job.sections.push_back(read_section(sections[i], sat.item(i)));
  job.options = read_code_page(required(o, at, "options"), at.member("options"));
  Where pat = at.member("paper_size");
  std::string paper = text(required(o, at, "paper_size"), pat);
  auto size = paper_from_name(paper);
  if (!size) pat.refuse("unknown paper size " + Json(paper).dump() + ", expected one of Mm40, Mm44, Mm58, Mm72, Mm80, Mm104");
  job.paper_size = *size;
  return job;
}

}  // namespace

// Only a Refusal becomes an error value; other exceptions, such as a failed allocation, pass
// through to the caller.
shell::Result<PrintJobRequest> read_print_job(const Json& value) {
  try {
    return read_job(value, Where{});
  } catch (const Refusal& r) {
    return shell::err(r.text);
  }
}

// printer_info is a complete print job and is read under the same rules, so its sections member is
// required even when empty. Its refusals carry the "printer_info" prefix.
shell::Result<TestPrintRequest> read_test_request(const Json& value) {
  try {
    Where at;
    const Json& o = object(value, at, "TestPrintRequest");
    TestPrintRequest t;
    t.printer_info = read_job(required(o, at, "printer_info"), at.member("printer_info"));
    // The third argument is the value used when the flag is absent, so a request with only
    // printer_info is valid. The cash drawer, image and custom text are among the parts that need
    // an explicit true. A null flag is refused, while custom_text and image_base64 take null as
    // not given.
    t.include_text = default_flag(o, at, "include_text", true);
    t.include_custom_text = default_flag(o, at, "include_custom_text", false);
    t.custom_text = opt_text(o, at, "custom_text");
    t.include_text_styles = default_flag(o, at, "include_text_styles", true);
    t.include_alignment = default_flag(o, at, "include_alignment", true);
    t.include_columns = default_flag(o, at, "include_columns", true);
    t.include_separators = default_flag(o, at, "include_separators", true);
    t.include_barcode = default_flag(o, at, "include_barcode", true);
    t.include_barcode_types = default_flag(o, at, "include_barcode_types", false);
    t.include_qr = default_flag(o, at, "include_qr", true);
    t.include_image = default_flag(o, at, "include_image", false);
    t.image_base64 = opt_text(o, at, "image_base64");
    t.include_beep = default_flag(o, at, "include_beep", true);
    t.test_cash_drawer = default_flag(o, at, "test_cash_drawer", false);
    t.cut_paper = default_flag(o, at, "cut_paper", true);
    t.test_feed = default_flag(o, at, "test_feed", true);
    t.test_all_fonts = default_flag(o, at, "test_all_fonts", false);
    t.test_invert = default_flag(o, at, "test_invert", false);
    t.test_rotate = default_flag(o, at, "test_rotate", false);
    return t;
  } catch (const Refusal& r) {
    return shell::err(r.text);
  }
}

// The members appear in the output in the order they are added here, so moving these lines changes
// the text that is sent.
Json to_json(const PrinterInfo& info) {
  Json j = Json::object();
  j["name"] = info.name;
  j["interface_type"] = info.interface_type;
  j["identifier"] = info.identifier;
  j["status"] = info.status;
  return j;
}

}  // namespace thermal_printer
