/*
 * Lays out a table as printer bytes: each cell is encoded, wrapped or cut to its column, and set
 * beside its neighbours with blanks. table_section is the checked way in: it refuses wrong width
 * sums and cell counts, then calls table_layout, which settles the widths and splits the columns
 * into groups that fit the paper. A row passes through render_table once per group. Widths count
 * display columns, not bytes.
 */
#include "thermal_printer/table.hpp"

#include <string>

namespace thermal_printer {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The width is kept beside the bytes because the two differ: U+1230 in UTF-8 takes three bytes but
// one column.
struct CellLine {
  Bytes bytes;
  int width = 0;
};

void append(CellLine& line, const CharBytes& c) {
  line.bytes.insert(line.bytes.end(), c.data.begin(), c.data.begin() + c.size);
  line.width += c.width;
}

std::vector<CellLine> cell_lines(const Text& cell, int w, bool truncate, const CodePage& options) {
  std::vector<CellLine> lines;
  // Equal widths come out as 0 when there are more columns than characters on the line; such a
  // cell becomes one empty line.
  if (w <= 0) return std::vector<CellLine>(1);
  CellLine cur;
  for (char32_t cp : printable_code_points(cell.text)) {
    CharBytes c = encode_char(options.use_gbk, options.encode, cp);
    if (truncate) {
      // Ends the cell at the first character that does not fit, even if a narrower one follows.
      if (cur.width + c.width > w) break;
      append(cur, c);
      continue;
    }
    bool space = is_white_space(cp);
    if (cur.bytes.empty()) {
      if (space) continue;
      append(cur, c);  // placed even when wider than the column
    } else if (cur.width + c.width <= w) {
      append(cur, c);
    } else {
      lines.push_back(std::move(cur));
      // Moving from cur leaves its width as it was; this reset is what starts the next line at
      // zero.
      cur = CellLine{};
      if (space) continue;
      append(cur, c);
    }
    // Closing a full line at once leaves cur empty, so a blank that follows is dropped: "abcd efg"
    // at width 4 gives "abcd" and "efg".
    if (cur.width >= w) {
      lines.push_back(std::move(cur));
      cur = CellLine{};
    }
  }
  // Text that ended exactly on a full line adds nothing here, while truncation keeps its single
  // line even when empty.
  if (!cur.bytes.empty() || truncate) lines.push_back(std::move(cur));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

// Needs a width for each cell. The tallest cell sets the number of lines; shorter ones are filled
// with blanks so the columns after them stay aligned. With no cells the result is still one line
// feed.
Bytes render_table(std::span<const Text> cells, std::span<const int> widths, bool truncate, const CodePage& options) {
  std::vector<std::vector<CellLine>> laid;
  laid.reserve(cells.size());
  std::size_t rows = 1;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    laid.push_back(cell_lines(cells[i], widths[i], truncate, options));
    rows = std::max(rows, laid.back().size());
  }
  Bytes out;
  for (std::size_t k = 0; k < rows; ++k) {
    for (std::size_t i = 0; i < laid.size(); ++i) {
      int used = 0;
      if (k < laid[i].size()) {
        out.insert(out.end(), laid[i][k].bytes.begin(), laid[i][k].bytes.end());
        used = laid[i][k].width;
      }
      // A line wider than its column, possible with a single wide character, gets no padding.
      if (i + 1 < laid.size() && used < widths[i]) out.insert(out.end(), static_cast<std::size_t>(widths[i] - used), 0x20);
    }
    out.push_back(0x0A);
  }
  return out;
}

Bytes table_layout(const Table& table, int chars_per_line, bool truncate, const CodePage& options) {
  const int columns = table.columns;
  if (columns == 0) return {};
  std::vector<int> widths;
  // A list of the wrong length gives way to equal widths, rounded down: 48 characters over five
  // columns is 9 each, with 3 left over.
  if (table.column_widths && static_cast<int>(table.column_widths->size()) == columns)
    widths.assign(table.column_widths->begin(), table.column_widths->end());
  else
    widths.assign(static_cast<std::size_t>(columns), chars_per_line / columns);

  std::vector<std::vector<int>> groups;  // column numbers
  int total = 0;
  for (int w : widths) total += w;
  if (total <= chars_per_line) {
    groups.emplace_back();
    for (int c = 0; c < columns; ++c) groups.back().push_back(c);
  } else {
    int running = 0;
    for (int c = 0; c < columns; ++c) {
      // Columns fill a group from the left: 25, 8, 15 on 32 characters gives (25) and (8, 15),
      // since 25 + 8 = 33 is too wide.
      if (groups.empty() || running + widths[c] > chars_per_line) {
        groups.emplace_back();
        running = 0;
      }
      groups.back().push_back(c);
      running += widths[c];
    }
  }

  Bytes out;
  auto row_out = [&](const std::vector<Text>& row) {
    for (const auto& group : groups) {
      std::vector<Text> cells;
      std::vector<int> group_widths;
      for (int c : group) {
        // Callers may come here without table_section's checks, so a short row must not be read
        // past its end.
        if (static_cast<std::size_t>(c) >= row.size()) continue;
        cells.push_back(row[static_cast<std::size_t>(c)]);
        group_widths.push_back(widths[static_cast<std::size_t>(c)]);
      }
      Bytes lines = render_table(cells, group_widths, truncate, options);
      out.insert(out.end(), lines.begin(), lines.end());
    }
  };
  if (table.header && !table.header->empty()) row_out(*table.header);
  for (const auto& row : table.body) row_out(row);
  return out;
}

shell::Result<Bytes> table_section(const Table& table, int chars_per_line, const CodePage& options) {
  // The sum is checked before the count matters: {40, 4, 4} for two columns on 48 passes, and
  // table_layout then uses 24 each.
  if (table.column_widths) {
    int sum = 0;
    for (auto w : *table.column_widths) sum += w;
    if (sum != chars_per_line)
      return shell::err("column_widths sum (" + std::to_string(sum) + ") must equal paper chars_per_line (" +
                        std::to_string(chars_per_line) + ")");
  }
  if (table.header && !table.header->empty() && table.header->size() != table.columns)
    return shell::err("Table header has " + std::to_string(table.header->size()) + " cells but " +
                      std::to_string(table.columns) + " columns declared");
  for (std::size_t i = 0; i < table.body.size(); ++i)
    if (table.body[i].size() != table.columns)
      return shell::err("Table row " + std::to_string(i) + " has " + std::to_string(table.body[i].size()) +
                        " cells but " + std::to_string(table.columns) + " columns declared");
  return table_layout(table, chars_per_line, table.truncate, options);
}

}  // namespace thermal_printer
