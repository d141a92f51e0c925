#pragma once
// Tables in fixed character columns, laid out by display width, one printer line after another.
#include <span>

#include "shell/result.hpp"
#include "thermal_printer/encoding.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

// The checks against the paper and the declared columns, then the layout.
shell::Result<Bytes> table_section(const Table& table, int chars_per_line, const CodePage& options);

// Widths, column groups and lines without the checks (the test page uses it with its own widths).
Bytes table_layout(const Table& table, int chars_per_line, bool truncate, const CodePage& options);

// The printer lines of one row's cells within one column group, each line ending in LF.
Bytes render_table(std::span<const Text> cells, std::span<const int> widths, bool truncate, const CodePage& options);

}  // namespace thermal_printer
