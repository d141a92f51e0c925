/*
 * Turns a captured ESC/POS byte stream into a list of readable commands, and offers helpers that
 * list them, collect their images and write files. Decoder walks the stream with a cursor: step
 * picks a handler by the first byte, the handler checks that the command is complete, and emit
 * records it and moves the cursor on. Each step records exactly one command, so the raw pieces
 * joined in order give the input back. A command cut off by the end of the stream is recorded as
 * truncated together with all that remains, which ends the walk.
 */
#include "thermal_printer/escpos_decode.hpp"

#include <cstdio>
#include <fstream>

namespace thermal_printer::capture {

namespace {

// Bytes outside printable ASCII become \xNN, so E9 prints as \xE9. Quotes and backslashes get a
// backslash of their own, which keeps a literal backslash in the data distinct from such an
// escape.
std::string quoted(std::span<const std::uint8_t> s) {
  std::string out = "\"";
  for (std::uint8_t c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string hex(std::uint8_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

// Only the lowest bit counts, so 1 and the digit '1' (49) both mean on, while 0 and '0' (48) mean
// off.
const char* on_off(std::uint8_t n) { return (n & 1) ? "on" : "off"; }

// Two number ranges share one table: 0 to 6 index it directly and 65 to 73 after subtracting 65,
// so 4 and 69 are both CODE39. The last two names can be reached only through the second range.
std::string barcode_name(std::uint8_t m) {
  static const char* names[] = {"UPC-A", "UPC-E", "EAN13", "EAN8", "CODE39", "ITF", "CODABAR", "CODE93", "CODE128"};
  if (m <= 6) return names[m];
  if (m >= 65 && m <= 73) return names[m - 65];
  return "type " + std::to_string(m);
}

std::string code_name(std::uint8_t cn) {
  switch (cn) {
    case 48: return "PDF417";
    case 49: return "QR";
    case 50: return "MaxiCode";
    case 51: return "GS1 DataBar";
    case 52: return "Composite";
    case 53: return "Aztec";
    case 54: return "DataMatrix";
    default: return "code " + std::to_string(cn);
  }
}

// Holds a view, not a copy, so the bytes must outlive the decoder. i_ is the start of the current
// command and moves only in emit. An instance serves for one run, because run moves the result
// out.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> b) : b_(b) {}

  std::vector<Command> run() {
    while (i_ < b_.size()) step();
    return std::move(out_);
  }

 private:
  // Both helpers count from the start of the current command, prefix included. at does no check of
  // its own, so a call to have must come first.
  bool have(std::size_t n) const { return i_ + n <= b_.size(); }
  std::uint8_t at(std::size_t k) const { return b_[i_ + k]; }

  // Emits the command of the next n bytes; p is the parameter list after the mnemonic.
  Command& emit(std::size_t n, std::string text, std::string note = {}) {
    Command c;
    c.text = std::move(text);
    c.note = std::move(note);
    // The raw bytes are copied before i_ moves, since both ends of the range depend on it.
    c.raw.assign(b_.begin() + static_cast<std::ptrdiff_t>(i_), b_.begin() + static_cast<std::ptrdiff_t>(i_ + n));
    i_ += n;
    out_.push_back(std::move(c));
    // The reference is good only until the next emit, which may reallocate out_.
    return out_.back();
  }
  // Takes everything that is left, so run finds no more input and stops.
  void truncated(const std::string& what) {
    emit(b_.size() - i_, "TRUNCATED " + what, "the stream ends inside the command");
  }
  // "ESC a" plus k parameter bytes in decimal.
  bool fixed(const std::string& name, std::size_t head, std::size_t params, std::string note = {}) {
    // head is the length of the prefix and params the number of bytes after it. For 1B 64 02 the
    // call has head 2 and params 1 and gives "ESC d 2". When bytes are missing, the caller's note
    // is discarded.
    if (!have(head + params)) {
      truncated(name);
      return false;
    }
    std::string text = name;
    for (std::size_t k = 0; k < params; ++k) text += " " + std::to_string(at(head + k));
    emit(head + params, text, std::move(note));
    return true;
  }

  void step() {
    std::uint8_t c = at(0);
    // Text runs up to the next control byte. Bytes from 0x80 up belong to it because they are
    // characters of the selected table, so 'Caf' E9 stays one command.
    if (c >= 0x20) {
      std::size_t n = 0;
      while (i_ + n < b_.size() && b_[i_ + n] >= 0x20) ++n;
      emit(n, "TEXT " + quoted(b_.subspan(i_, n)));
      return;
    }
    switch (c) {
      case 0x0A: emit(1, "LF", "print and feed a line"); return;
      case 0x0D: emit(1, "CR"); return;
      case 0x09: emit(1, "HT", "horizontal tab"); return;
      case 0x0C: emit(1, "FF"); return;
      case 0x1B: esc(); return;
      case 0x1D: gs(); return;
      case 0x1C: fs(); return;
      case 0x10: dle(); return;
      default: emit(1, "CTRL " + hex(c), "a control byte outside any command"); return;
    }
  }

  void esc() {
    if (!have(2)) return truncated("ESC");
    std::uint8_t e = at(1);
    // Gives 0 for a parameter that is missing. Callers build the note before fixed checks the
    // length, so a plain at could read past the end here.
    auto p = [&](std::size_t k) { return have(2 + k + 1) ? at(2 + k) : 0; };
    switch (e) {
      case '@': emit(2, "ESC @", "initialise"); return;
      case 't': fixed("ESC t", 2, 1, "character table " + std::to_string(p(0))); return;
      case 'a': {
        static const char* names[] = {"left", "center", "right"};
        // The alignment may be a number or a digit character: 1 and 49 both give index 1, center.
        // An index of 3 or more has no name and shows as "?".
        std::uint8_t n = p(0) >= 48 ? p(0) - 48 : p(0);
        fixed("ESC a", 2, 1, std::string("align ") + (n < 3 ? names[n] : "?"));
        return;
      }
      case 'E': fixed("ESC E", 2, 1, std::string("bold ") + on_off(p(0))); return;
      case '-': fixed("ESC -", 2, 1, std::string("underline ") + on_off(p(0))); return;
      case 'G': fixed("ESC G", 2, 1, std::string("double strike ") + on_off(p(0))); return;
      // Since 48 is divisible by 3, a number and its digit character give the same font: 1 and 49
      // both end as 1, which is B.
      case 'M': fixed("ESC M", 2, 1, std::string("font ") + static_cast<char>('A' + (p(0) % 48 % 3))); return;
      case 'V': fixed("ESC V", 2, 1, std::string("rotate 90 ") + on_off(p(0))); return;
      case '{': fixed("ESC {", 2, 1, std::string("upside down ") + on_off(p(0))); return;
      case '4': emit(2, "ESC 4", "italic on"); return;
      case '5': emit(2, "ESC 5", "italic off"); return;
      case '2': emit(2, "ESC 2", "default line spacing"); return;
      case '3': fixed("ESC 3", 2, 1, "line spacing"); return;
      case 'd': fixed("ESC d", 2, 1, "feed " + std::to_string(p(0)) + " lines"); return;
      case 'J': fixed("ESC J", 2, 1, "feed " + std::to_string(p(0)) + " dots"); return;
      case 'R': fixed("ESC R", 2, 1, "international character set"); return;
      case 'p':
        // Both times count in units of 2 ms, so a parameter of 50 reads as 100 ms.
        fixed("ESC p", 2, 3,
              "drawer pulse on pin " + std::string((p(0) & 1) ? "5" : "2") + ", " + std::to_string(p(1) * 2) + " ms on, " +
                  std::to_string(p(2) * 2) + " ms off");
        return;
      case '!': {
        // The byte is a set of flags: 56 is 8 + 16 + 32, giving font A, bold, double height and
        // double width.
        std::uint8_t n = p(0);
        std::string note = std::string("print mode: font ") + ((n & 1) ? "B" : "A") + ((n & 8) ? ", bold" : "") +
                           ((n & 16) ? ", double height" : "") + ((n & 32) ? ", double width" : "") +
                           ((n & 128) ? ", underline" : "");
        fixed("ESC !", 2, 1, note);
        return;
      }
      case '(': {
        if (!have(5)) return truncated("ESC (");
        // The length is stored low byte first and counts only what follows it, so 05 00 means five
        // more bytes and a command of 5 + 5 = 10.
        std::size_t len = at(3) | (std::size_t(at(4)) << 8);
        if (!have(5 + len)) return truncated(std::string("ESC ( ") + static_cast<char>(at(2)));
        std::string text = std::string("ESC ( ") + static_cast<char>(at(2));
        // Starting at 3 puts the two length bytes into the text as well.
        for (std::size_t k = 3; k < 5 + len; ++k) text += " " + std::to_string(at(k));
        std::string note;
        // The length is tested before at(5), and it also guarantees that at(9), the last byte the
        // note uses, lies inside the command.
        if (at(2) == 'A' && len == 5 && at(5) == 97)
          note = "beep " + std::to_string(at(7)) + " times, " + std::to_string(at(8) * 100) + " ms on, " +
                 std::to_string(at(9) * 100) + " ms off";
        else if (at(2) == 'A' && len == 4 && at(5) == 48)
          note = "buzzer " + std::to_string(at(7)) + " times";
        emit(5 + len, text, note);
        return;
      }
      case '*': {
        if (!have(5)) return truncated("ESC *");
        std::uint8_t m = at(2);
        std::size_t n = at(3) | (std::size_t(at(4)) << 8);
        // Modes 32 and 33 carry three bytes per column and the others one, so 10 columns in mode
        // 33 take 30 bytes.
        std::size_t k = (m == 32 || m == 33) ? 3 * n : n;
        if (!have(5 + k)) return truncated("ESC *");
        // The dots stay in raw only. No raster is attached, so rasters() does not return this
        // image.
        emit(5 + k, "ESC * " + std::to_string(m) + " " + std::to_string(at(3)) + " " + std::to_string(at(4)),
             "column bit image, " + std::to_string(n) + " columns");
        return;
      }
      // The length of an unknown command cannot be told, so just two bytes are taken. Parameters
      // that follow are decoded as text or commands of their own.
      default: emit(2, "ESC " + hex(e), "unknown ESC command"); return;
    }
  }

  void gs() {
    if (!have(2)) return truncated("GS");
    std::uint8_t g = at(1);
    auto p = [&](std::size_t k) { return have(2 + k + 1) ? at(2 + k) : 0; };
    switch (g) {
      case '!': {
        std::uint8_t n = p(0);
        // The high half-byte is the width and the low one the height, each stored as one less than
        // the factor: 0x31 gives width x4 and height x2.
        fixed("GS !", 2, 1, "size: width x" + std::to_string((n >> 4) + 1) + ", height x" + std::to_string((n & 15) + 1));
        return;
      }
      case 'B': fixed("GS B", 2, 1, std::string("invert ") + on_off(p(0))); return;
      case 'h': fixed("GS h", 2, 1, "barcode height " + std::to_string(p(0))); return;
      case 'w': fixed("GS w", 2, 1, "barcode module width " + std::to_string(p(0))); return;
      case 'H': fixed("GS H", 2, 1, "barcode text position"); return;
      case 'f': fixed("GS f", 2, 1, "barcode text font"); return;
      case 'a': fixed("GS a", 2, 1, "automatic status back"); return;
      case 'r': fixed("GS r", 2, 1, "status request"); return;
      case 'I': fixed("GS I", 2, 1, "printer ID request"); return;
      case 'L': fixed("GS L", 2, 2, "left margin"); return;
      case 'W': fixed("GS W", 2, 2, "print area width"); return;
      case 'V': {
        if (!have(3)) return truncated("GS V");
        std::uint8_t m = at(2);
        // These four values cut at once and take three bytes in all. Other values are followed by
        // a feed amount, so the command is one byte longer.
        if (m == 0 || m == 1 || m == 48 || m == 49) {
          emit(3, "GS V " + std::to_string(m), (m & 1) ? "partial cut" : "full cut");
        } else {
          fixed("GS V", 2, 2,
                std::string("feed ") + std::to_string(p(1)) + " and " +
                    ((m == 65 || m == 97 || m == 103) ? "full cut" : "partial cut"));
        }
        return;
      }
      case 'k': {
        if (!have(3)) return truncated("GS k");
        std::uint8_t m = at(2);
        // Types 0 to 6 end their data with a zero byte, while higher types state its length up
        // front. For 1D 6B 02 '123' 00 the scan stops at n = 6, so seven bytes are consumed and
        // three quoted. The terminator goes into raw but not into the text.
        if (m <= 6) {
          std::size_t n = 3;
          while (i_ + n < b_.size() && b_[i_ + n] != 0) ++n;
          if (i_ + n >= b_.size()) return truncated("GS k");
          emit(n + 1, "GS k " + std::to_string(m) + " " + quoted(b_.subspan(i_ + 3, n - 3)), "barcode " + barcode_name(m));
          return;
        }
        if (!have(4)) return truncated("GS k");
        // The length is a single byte here, so the data holds at most 255 bytes.
        std::size_t n = at(3);
        if (!have(4 + n)) return truncated("GS k");
        emit(4 + n, "GS k " + std::to_string(m) + " " + std::to_string(n) + " " + quoted(b_.subspan(i_ + 4, n)),
             "barcode " + barcode_name(m));
        return;
      }
      case '(': {
        if (!have(5)) return truncated("GS (");
        std::uint8_t fn_group = at(2);
        std::size_t len = at(3) | (std::size_t(at(4)) << 8);
        if (!have(5 + len)) return truncated(std::string("GS ( ") + static_cast<char>(fn_group));
        std::string text = std::string("GS ( ") + static_cast<char>(fn_group) + " " + std::to_string(at(3)) + " " +
                           std::to_string(at(4));
        std::string note;
        // The code type and function number need two bytes. A shorter body, or another group, is
        // listed as plain numbers below.
        if (fn_group == 'k' && len >= 2) {
          std::uint8_t cn = at(5), fn = at(6);
          text += " " + std::to_string(cn) + " " + std::to_string(fn);
          if (fn == 80 && len >= 3) {  // store: m, then the data
            // len also counts the type, the function and m, so the data is len - 3 bytes: 05 00 31
            // 50 30 'ab' stores 2.
            text += " " + std::to_string(at(7)) + " " + quoted(b_.subspan(i_ + 8, len - 3));
            note = code_name(cn) + ": store " + std::to_string(len - 3) + " bytes";
          } else {
            for (std::size_t k = 7; k < 5 + len; ++k) text += " " + std::to_string(at(k));
            note = code_name(cn) + (fn == 81 ? ": print" : ": function " + std::to_string(fn));
          }
        } else {
          for (std::size_t k = 5; k < 5 + len; ++k) text += " " + std::to_string(at(k));
        }
        emit(5 + len, text, note);
        return;
      }
      case 'v': {
        if (!have(8)) return truncated("GS v");
        // Without '0' the layout of the rest is unknown, so only three bytes are consumed and
        // decoding resumes right after them.
        if (at(2) != '0') return (void)emit(3, "GS v " + hex(at(2)), "unknown raster command");
        // The width is in bytes of eight dots and the height in dots, both low byte first. 02 00
        // 03 00 is 16 x 3 dots and needs 2 * 3 = 6 bytes of data.
        std::uint32_t xb = at(4) | (std::uint32_t(at(5)) << 8);
        std::uint32_t y = at(6) | (std::uint32_t(at(7)) << 8);
        std::size_t k = std::size_t(xb) * y;
        if (!have(8 + k)) return truncated("GS v 0");
        Raster r;
        r.width_bytes = xb;
        r.height = y;
        r.mode = at(3);
        r.bits.assign(b_.begin() + static_cast<std::ptrdiff_t>(i_ + 8),
                      b_.begin() + static_cast<std::ptrdiff_t>(i_ + 8 + k));
        std::string text = "GS v 0 " + std::to_string(at(3)) + " " + std::to_string(at(4)) + " " + std::to_string(at(5)) +
                           " " + std::to_string(at(6)) + " " + std::to_string(at(7));
        // The raster and the text are built before this call because emit moves i_, after which at
        // would read the next command. The raster is then attached through the returned reference.
        Command& c = emit(8 + k, text, "raster " + std::to_string(xb * 8) + " x " + std::to_string(y) + " dots");
        c.raster = std::move(r);
        return;
      }
      default: emit(2, "GS " + hex(g), "unknown GS command"); return;
    }
  }

  void fs() {
    if (!have(2)) return truncated("FS");
    std::uint8_t f = at(1);
    if (f == 'p') {
      fixed("FS p", 2, 2, "stored logo");
      return;
    }
    // emit returns a reference, and the cast to void lets the call stand in a return of this void
    // method.
    if (f == '.') return (void)emit(2, "FS .", "leave Kanji mode");
    if (f == '&') return (void)emit(2, "FS &", "Kanji mode");
    if (f == 'C') return (void)fixed("FS C", 2, 1, "Kanji code system");
    emit(2, "FS " + hex(f), "unknown FS command");
  }

  void dle() {
    if (!have(2)) return truncated("DLE");
    std::uint8_t d = at(1);
    if (d == 0x04) return (void)fixed("DLE EOT", 2, 1, "status request");
    // This request is read with three parameters whatever the first one says.
    if (d == 0x14) return (void)fixed("DLE DC4", 2, 3, "real-time request");
    emit(2, "DLE " + hex(d), "unknown DLE command");
  }

  std::span<const std::uint8_t> b_;
  std::size_t i_ = 0;
  std::vector<Command> out_;
};

}  // namespace

// The bytes need to live only for this call, since each command owns a copy of its part.
std::vector<Command> decode(std::span<const std::uint8_t> bytes) { return Decoder(bytes).run(); }

std::vector<std::string> command_texts(const std::vector<Command>& commands) {
  std::vector<std::string> out;
  out.reserve(commands.size());
  for (const auto& c : commands) out.push_back(c.text);
  return out;
}

std::string listing(const std::vector<Command>& commands) {
  std::string out;
  for (const auto& c : commands) {
    // Long texts are cut to 97 characters plus three dots, 100 in all. The command itself keeps
    // its full text.
    std::string text = c.text.size() > 100 ? c.text.substr(0, 97) + "..." : c.text;
    out += text;
    if (!c.note.empty()) {
      // Padding to 40 columns lines the notes up. A longer text gets its note after two spaces,
      // and a command without a note gets no trailing blanks.
      if (text.size() < 40) out.append(40 - text.size(), ' ');
      out += "  ; " + c.note;
    }
    out += '\n';
  }
  return out;
}

// Copies the images in stream order, so numbering them by position follows their order on the
// ticket.
std::vector<Raster> rasters(const std::vector<Command>& commands) {
  std::vector<Raster> out;
  for (const auto& c : commands)
    if (c.raster) out.push_back(*c.raster);
  return out;
}

// Writes to a neighbouring .tmp file and renames it over the target, so a reader of path does not
// meet a half-written file. Being in the same directory keeps the rename within one file system.
// The directory must already exist.
shell::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    // The inner block ends the stream's life, which flushes and closes the file before the rename.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return shell::err("cannot write " + tmp.string());
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) return shell::err("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return shell::err("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

}  // namespace thermal_printer::capture
