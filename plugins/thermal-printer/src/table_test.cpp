// Table layout by display width: checks, widths, groups, wrapping and truncation, padding.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "thermal_printer/table.hpp"

using namespace thermal_printer;
using namespace tp_test;

namespace {

Text cell(const std::string& s) { return Text{s, std::nullopt}; }

Table table(int columns, std::vector<std::vector<std::string>> rows, std::optional<std::vector<std::uint8_t>> widths = {},
            bool truncate = false) {
  Table t;
  t.columns = static_cast<std::uint8_t>(columns);
  t.column_widths = std::move(widths);
  for (auto& r : rows) {
    std::vector<Text> cells;
    for (auto& c : r) cells.push_back(cell(c));
    t.body.push_back(std::move(cells));
  }
  t.truncate = truncate;
  return t;
}

// The printed lines, LF removed.
std::vector<std::string> lines(const Bytes& b) {
  std::vector<std::string> out(1);
  for (std::uint8_t c : b) {
    if (c == 0x0A) out.emplace_back();
    else out.back() += static_cast<char>(c);
  }
  out.pop_back();
  return out;
}

std::vector<std::string> layout(const Table& t, int cpl, const CodePage& options = {}) {
  auto r = table_section(t, cpl, options);
  if (!r) return {"error: " + r.error()};
  return lines(*r);
}

std::string pad(const std::string& s, int n) { return s + std::string(static_cast<std::size_t>(n), ' '); }

const CodePage kUtf8{0, Encode::UTF_8, false};

}  // namespace

TEST(Table, Checks) {
  struct Case {
    const char* name;
    Table t;
    int cpl;
    std::string error;
  };
  Table header2 = table(3, {});
  header2.header = std::vector<Text>{cell("a"), cell("b")};
  const Case cases[] = {
      {"widths sum short", table(3, {}, std::vector<std::uint8_t>{20, 10, 10}), 48,
       "column_widths sum (40) must equal paper chars_per_line (48)"},
      {"empty widths list", table(3, {}, std::vector<std::uint8_t>{}), 48,
       "column_widths sum (0) must equal paper chars_per_line (48)"},
      {"header short", header2, 48, "Table header has 2 cells but 3 columns declared"},
      {"second row long", table(3, {{"a", "b", "c"}, {"a", "b", "c", "d"}}), 48, "Table row 1 has 4 cells but 3 columns declared"},
  };
  for (const auto& c : cases) {
    auto r = table_section(c.t, c.cpl, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_TRUE(table_section(table(3, {{"a", "b", "c"}}, std::vector<std::uint8_t>{20, 10, 18}), 48, {}));
  Table empty_header = table(1, {{"x"}});
  empty_header.header = std::vector<Text>{};
  EXPECT_EQ(layout(empty_header, 48), std::vector<std::string>{"x"});
  EXPECT_EQ(hex(*table_section(table(0, {}), 48, {})), "");
}

TEST(Table, WidthsAndPadding) {
  // Equal widths: 16 each for three columns, 9 each for five; the last cell is never padded.
  EXPECT_EQ(layout(table(3, {{"a", "b", "c"}}), 48), std::vector<std::string>{pad("a", 15) + pad("b", 15) + "c"});
  EXPECT_EQ(layout(table(5, {{"1", "2", "3", "4", "5"}}), 48),
            std::vector<std::string>{pad("1", 8) + pad("2", 8) + pad("3", 8) + pad("4", 8) + "5"});
  EXPECT_EQ(layout(table(3, {{"aaa", "b", "ccccc"}}, std::vector<std::uint8_t>{25, 8, 15}), 48),
            std::vector<std::string>{pad("aaa", 22) + pad("b", 7) + "ccccc"});
  // A list of another length than the columns is replaced by equal widths.
  EXPECT_EQ(layout(table(2, {{"a", "b"}}, std::vector<std::uint8_t>{40, 4, 4}), 48),
            std::vector<std::string>{pad("a", 23) + "b"});
}

TEST(Table, WrapAndTruncate) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    bool truncate;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"break between characters, line closed when full", "abc defgh", 5, false, {"abc d", "efgh"}},
      {"a blank that would start a line is dropped", "abcd efg", 4, false, {"abcd", "efg"}},
      {"blanks at the start are dropped", "   ab", 4, false, {"ab"}},
      {"truncate keeps what fits", "abcdefgh", 5, true, {"abcde"}},
      {"truncate keeps blanks", "ab cdef", 4, true, {"ab c"}},
      {"empty text is one empty line", "", 5, false, {""}},
      {"a line feed counts one column", "ab\ncd", 3, false, {"ab\n", "cd"}},
  };
  for (const auto& c : cases) {
    Table t = table(1, {{c.text}}, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.width)}, c.truncate);
    Bytes b = table_layout(t, c.width, c.truncate, {});
    std::string flat;
    for (auto& l : c.lines) flat += l + "\n";
    EXPECT_EQ(std::string(b.begin(), b.end()), flat) << c.name;
  }
}

TEST(Table, ColumnGroupsOnNarrowPaper) {
  // 25 + 8 + 15 on 32 characters: (25) then (8, 15); each row prints its groups in turn.
  Table t = table(3, {{"Producto A", "2", "$10.50"}, {"Producto B", "1", "$25.00"}}, std::vector<std::uint8_t>{25, 8, 15}, true);
  Bytes b = table_layout(t, 32, true, {});
  EXPECT_EQ(lines(b), (std::vector<std::string>{"Producto A", pad("2", 7) + "$10.50", "Producto B", pad("1", 7) + "$25.00"}));
  // A column wider than the line stands alone.
  Table wide = table(2, {{"x", "y"}}, std::vector<std::uint8_t>{40, 8});
  EXPECT_EQ(lines(table_layout(wide, 32, false, {})), (std::vector<std::string>{"x", "y"}));
}

TEST(Table, WideAndCombiningCharactersCountByDisplayWidth) {
  const std::string han = "\xE4\xB8\xAD";      // U+4E2D, two columns
  const std::string eth = "\xE1\x88\xB0";      // U+1230, one column, three bytes
  const std::string acute = "e\xCC\x81";       // e + U+0301, counted one column each
  // CJK: two characters fill four columns, so the second cell starts after 6 - 4 = 2 blanks.
  EXPECT_EQ(layout(table(2, {{han + han, "x"}}, std::vector<std::uint8_t>{6, 6}), 12, kUtf8),
            std::vector<std::string>{han + han + "  x"});
  // A wide character that no longer fits goes to the next line.
  EXPECT_EQ(layout(table(2, {{"ab" + han + han, "x"}}, std::vector<std::uint8_t>{5, 7}), 12, kUtf8),
            (std::vector<std::string>{"ab" + han + " x", han + "   "}));
  // Ethiopic: three bytes per letter, one column each.
  EXPECT_EQ(layout(table(2, {{eth + eth + eth, "x"}}, std::vector<std::uint8_t>{5, 7}), 12, kUtf8),
            std::vector<std::string>{eth + eth + eth + "  x"});
  EXPECT_EQ(layout(table(2, {{eth + eth + eth + eth + eth + eth, "x"}}, std::vector<std::uint8_t>{5, 7}), 12, kUtf8),
            (std::vector<std::string>{eth + eth + eth + eth + eth + "x", eth + "    "}));
  // Combining marks take a column of their own here (the printer prints them as their own cell).
  EXPECT_EQ(layout(table(2, {{acute, "x"}}, std::vector<std::uint8_t>{4, 8}), 12, kUtf8),
            std::vector<std::string>{acute + "  x"});
  // Truncation by width: a wide character that would pass the width is not printed.
  EXPECT_EQ(lines(table_layout(table(1, {{"abc" + han}}, std::vector<std::uint8_t>{4}, true), 4, true, kUtf8)),
            std::vector<std::string>{"abc"});
  // The accent remover's replacement counts its own length.
  EXPECT_EQ(layout(table(2, {{"\xE2\x82\xAC", "x"}}, std::vector<std::uint8_t>{5, 7}), 12),
            std::vector<std::string>{"EUR  x"});
}

TEST(Table, CellTextLosesItsControls) {
  EXPECT_EQ(layout(table(2, {{"a\x1B" "p", "b\x1D" "V"}}, std::vector<std::uint8_t>{4, 4}), 8),
            std::vector<std::string>{"ap  bV"});
}
