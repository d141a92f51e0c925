/*
 * Builds a printer test page as one ESC/POS byte stream; nothing is sent from here. Flags in the
 * request switch the sections on, and Page collects their bytes in printing order. Printer modes
 * last until changed, so a section that sets a style, font or alignment puts it back before the
 * next one starts. The stream opens with a reset and the code page, and closes with a footer, an
 * optional beep, the feed and an optional cut.
 */
#include "thermal_printer/test_page.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "thermal_printer/builder.hpp"
#include "thermal_printer/codes.hpp"
#include "thermal_printer/image.hpp"
#include "thermal_printer/table.hpp"

namespace thermal_printer {

namespace {

constexpr std::uint8_t LF = 0x0A;

// Grows the byte stream through chained calls, so the order of the calls is the order on paper.
class Page {
 public:
  explicit Page(int chars_per_line) : cpl_(chars_per_line) {}
  Page& bytes(std::initializer_list<std::uint8_t> b) {
    out_.insert(out_.end(), b);
    return *this;
  }
  Page& bytes(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Copies the bytes without encoding them for the code page, which is why the fixed labels are
  // written without accents.
  Page& text(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  Page& line(std::string_view s) { return text(s).bytes({LF}); }
  Page& lf() { return bytes({LF}); }
  Page& rule(char c) {
    out_.insert(out_.end(), static_cast<std::size_t>(cpl_), static_cast<std::uint8_t>(c));
    return lf();
  }
  Page& heading(std::string_view h) { return bytes({0x1B, 0x45, 0x01}).line(h).bytes({0x1B, 0x45, 0x00}); }
  // Fills the gap with dots up to the line width: "SUBTOTAL:" and "$44.49" on 48 characters leave
  // 48 - 9 - 6 = 33. Lengths are bytes, so both parts must be ASCII. A pair too long for the line
  // is neither dotted nor cut, and the line feed is left to the caller.
  Page& totals(std::string_view label, std::string_view amount) {
    int dots = cpl_ - static_cast<int>(label.size()) - static_cast<int>(amount.size());
    text(label);
    if (dots > 0) out_.insert(out_.end(), static_cast<std::size_t>(dots), '.');
    return text(amount);
  }
  // Moves the bytes out, so this is the last call on a page.
  Bytes take() { return std::move(out_); }

 private:
  int cpl_;
  Bytes out_;
};

// GS ! sizes: ESC ! would also reset bold, underline and font.
constexpr std::uint8_t kNormal = 0x00, kHeight = 0x01, kWidth = 0x10, kDouble = 0x11;
// The high four bits set the width and the low four the height, so 0x11 doubles both. The size
// holds until the next one, hence the kNormal after each use.
Bytes size(std::uint8_t n) { return Bytes{0x1D, 0x21, n}; }

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on code points because white space such as U+3000 is several bytes in UTF-8. Text that is
// all white space comes back empty.
std::string trim(std::string_view s) {
  std::u32string cps = decode_utf8(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && white(cps[b])) ++b;
  while (e > b && white(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
  return out;
}

Text cell(const char* s) { return Text{s, std::nullopt}; }

}  // namespace

// Gives day/month/year and the time in UTC. Times before 1970 are shown as 01/01/1970 00:00:00,
// which also keeps the divisions below free of negative numbers.
std::string format_utc(std::int64_t t) {
  if (t < 0) t = 0;
  std::int64_t days = t / 86400, secs = t % 86400;
  // Civil date from the day count (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // The calendar repeats every 400 years, or 146097 days. Years are counted from 1 March here, so
  // a leap day comes last and does not shift the months.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each five months hold 153 days. For 1 January 1970 doy is 306, so mp is 10, d
  // is 1 and m is 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before: 1969 becomes 1970.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%lld %02d:%02d:%02d", static_cast<int>(d), static_cast<int>(m),
                static_cast<long long>(y), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

// Only reads the clock; the overload with a given time does the work.
shell::Result<Bytes> build_test_document(const TestPrintRequest& r) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return build_test_document(r, now.count());
}

// Has no error return of its own: an image that cannot be processed becomes a printed line and the
// page goes on.
shell::Result<Bytes> build_test_document(const TestPrintRequest& r, std::int64_t now) {
  const PrintJobRequest& job = r.printer_info;
  const int cpl = paper_figures(job.paper_size).chars_per_line;
  Page p(cpl);

  // The reset must come first, as it would undo the code page selected after it.
  p.bytes({0x1B, 0x40, 0x1B, 0x74, job.options.code_page}).lf();

  if (r.include_text)
    p.bytes({0x1B, 0x61, 0x01}).bytes(size(kDouble)).line("PRUEBA DE IMPRESORA").bytes(size(kNormal))
        .bytes({0x1B, 0x61, 0x00}).lf();

  // White space alone leaves out the heading too. Unlike the labels, this text comes from the
  // request and is encoded for the job's code page.
  if (r.include_custom_text && r.custom_text) {
    std::string custom = trim(*r.custom_text);
    if (!custom.empty())
      p.heading(">>> TEXTO PERSONALIZADO <<<").bytes(encode_text(job.options, custom)).lf().lf();
  }

  if (r.include_separators) p.rule('=');

  if (r.include_text_styles) {
    p.heading(">>> ESTILOS DE TEXTO <<<").lf();
    p.bytes({0x1B, 0x45, 0x01}).line("1. Texto en Negrita").bytes({0x1B, 0x45, 0x00});
    p.bytes({0x1B, 0x2D, 0x01}).line("2. Texto Subrayado").bytes({0x1B, 0x2D, 0x00});
    p.bytes(size(kHeight)).line("3. Doble Altura").bytes(size(kNormal));
    p.bytes(size(kWidth)).line("4. Doble Ancho").bytes(size(kNormal));
    p.bytes(size(kDouble)).line("5. Doble Tamano").bytes(size(kNormal));
    p.lf();
  }

  // Font A is selected again at the end, because the line widths on this page are counted for it.
  if (r.test_all_fonts) {
    p.heading(">>> TIPOS DE FUENTE <<<");
    p.bytes({0x1B, 0x4D, 0x00}).line("Fuente A (por defecto)");
    p.bytes({0x1B, 0x4D, 0x01}).line("Fuente B (mas pequena)");
    p.bytes({0x1B, 0x4D, 0x02}).line("Fuente C (condensada)");
    p.bytes({0x1B, 0x4D, 0x00}).lf();
  }

  // ESC a takes effect only at the start of a line, so each one follows a line feed.
  if (r.include_alignment) {
    p.heading(">>> ALINEACION <<<");
    p.bytes({0x1B, 0x61, 0x00}).line("Izquierda");
    p.bytes({0x1B, 0x61, 0x01}).line("Centrado");
    p.bytes({0x1B, 0x61, 0x02}).line("Derecha");
    p.bytes({0x1B, 0x61, 0x00}).lf();
  }

  if (r.test_invert)
    p.heading(">>> INVERSION <<<").bytes({0x1D, 0x42, 0x01}).line("Texto Invertido (fondo negro)")
        .bytes({0x1D, 0x42, 0x00}).lf();

  if (r.test_rotate)
    p.heading(">>> ROTACION <<<").bytes({0x1B, 0x56, 0x01}).line("Texto Rotado 90 grados")
        .bytes({0x1B, 0x56, 0x00}).lf();

  if (r.include_separators) {
    p.heading(">>> LINEAS SEPARADORAS <<<");
    p.line("Guiones:").rule('-');
    p.line("Igual:").rule('=');
    p.line("Asteriscos:").rule('*');
    p.lf();
  }

  if (r.include_columns) {
    p.heading(">>> TABLA CON COLUMNAS <<<");
    Table t;
    t.columns = 3;
    // These widths add up to 48. Narrower paper splits the columns into groups, so the page calls
    // table_layout directly: table_section would refuse any other sum.
    t.column_widths = std::vector<std::uint8_t>{25, 8, 15};
    t.header = std::vector<Text>{cell("Producto"), cell("Cant"), cell("Precio")};
    t.body = {{cell("Producto A"), cell("2"), cell("$10.50")},
              {cell("Producto B"), cell("1"), cell("$25.00")},
              {cell("Producto C Largo"), cell("5"), cell("$8.99")}};
    t.truncate = true;
    p.bytes(table_layout(t, cpl, true, job.options));
    p.rule('-');
    // The amounts are fixed text that has to agree: 10.50 + 25.00 + 8.99 = 44.49, 16% of it is
    // 7.12, and together they make 51.61.
    p.totals("SUBTOTAL:", "$44.49").lf();
    p.totals("IVA (16%):", "$7.12").lf();
    p.rule('=');
    // Bold and double height together; bold ends with the total so the rest of the page is plain.
    p.bytes({0x1B, 0x45, 0x01}).bytes(size(kHeight)).totals("TOTAL:", "$51.61").lf().bytes(size(kNormal))
        .bytes({0x1B, 0x45, 0x00}).lf();
  }

  // GS k types from 0x41 up carry a length byte instead of a closing NUL.
  constexpr std::uint8_t kBelow = 2, kEan13 = 0x43, kCode128 = 0x49, kUpcA = 0x41, kCode39 = 0x45;
  if (r.include_barcode) {
    p.heading(">>> CODIGOS DE BARRAS <<<").lf();
    // Twelve digits are enough for EAN13, as the printer adds the check digit. For UPCA the same
    // string is complete, its last 2 being the check digit.
    p.bytes({0x1B, 0x61, 0x00}).line("EAN13 Left:").bytes(barcode_cmd_bytes("123456789012", kBelow, kEan13, 60, 2)).lf();
    p.bytes({0x1B, 0x61, 0x01}).line("CODE128 Center:")
        .bytes(barcode_cmd_bytes(code128_data("123456789012"), kBelow, kCode128, 60, 2)).lf();
    p.bytes({0x1B, 0x61, 0x02}).line("UPCA Right:").bytes(barcode_cmd_bytes("123456789012", kBelow, kUpcA, 60, 2))
        .lf().lf();
    p.bytes({0x1B, 0x61, 0x00});
  }

  if (r.include_barcode_types) {
    p.bytes({0x1B, 0x61, 0x01});
    // Here the check digit is given, and it must be right: 123456789012 yields 8.
    p.line("EAN13:").bytes(barcode_cmd_bytes("1234567890128", kBelow, kEan13, 50, 2)).lf().lf();
    p.line("CODE39:").bytes(barcode_cmd_bytes("ABC123", kBelow, kCode39, 50, 2)).lf().lf();
    p.bytes({0x1B, 0x61, 0x00});
  }

  if (r.include_qr) {
    p.heading(">>> CODIGO QR <<<").lf();
    p.bytes({0x1B, 0x61, 0x01}).line("Escanea el QR:").bytes(qr_command(kTestPageQrData, 0x32, 0x31, 6)).lf();
    p.bytes({0x1B, 0x61, 0x00});
  }

  if (r.include_image && r.image_base64) {
    p.heading(">>> IMAGEN <<<").lf();
    auto image = image_section_bytes(*r.image_base64, 384, true, 1, 0);
    if (image)
      p.bytes(*image).lf();
    else
      p.line("Error al procesar imagen");
  }

  if (r.test_feed) {
    p.heading(">>> CONTROL DE PAPEL <<<");
    // ESC d feeds whole lines, ESC J the printer's small vertical units, here 0x32 = 50.
    p.line("Avance de 2 lineas...").bytes({0x1B, 0x64, 0x02});
    p.line("Avance de papel en puntos...").bytes({0x1B, 0x4A, 0x32}).lf();
  }

  if (r.test_cash_drawer) {
    p.heading(">>> CAJON DE DINERO <<<");
    // Pulse times count in steps of 2 ms, so 0x32 is 100 ms on and 100 ms off.
    p.line("Abriendo cajon (Pin 2)...").bytes({0x1B, 0x70, 0x00, 0x32, 0x32}).lf();
  }

  // The footer is printed whatever the flags, so even a request with no sections gives a page.
  p.lf().bytes({0x1B, 0x61, 0x01}).rule('*');
  p.bytes(size(kHeight)).line("PRUEBA COMPLETADA").bytes(size(kNormal));
  // The width the page was laid out for: a printer set up for the wrong paper shows it here.
  const PaperFigures paper = paper_figures(job.paper_size);
  p.line("Papel: " + std::to_string(paper.dots_per_line) + " puntos, " + std::to_string(paper.chars_per_line) + " columnas");
  p.rule('*').line(format_utc(now)).bytes({0x1B, 0x61, 0x00});

  if (r.include_beep) p.bytes(beep_cmd(3, 100));
  // The cutter sits beyond the print head, so the last lines must be fed past it before the cut.
  // Without a cut, 2 and then 8 lines bring the text out to be torn off.
  p.bytes(feed_lines_cmd(r.cut_paper ? 4 : 2));
  // GS V 0 takes no parameter.
  if (r.cut_paper)
    p.bytes({0x1D, 0x56, 0x00});
  else
    p.bytes(feed_lines_cmd(8));
  return p.take();
}

}  // namespace thermal_printer
