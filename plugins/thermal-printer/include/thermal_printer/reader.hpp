#pragma once
// Strict reading of the documents the page sends. Unknown members are skipped; a missing required
// member, a wrong JSON type, an integer out of range or written as a fraction, or an unknown name
// refuses the whole document with a text that says where and what.
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "thermal_printer/model.hpp"

namespace thermal_printer {

shell::Result<PrintJobRequest> read_print_job(const shell::Json& value);
shell::Result<TestPrintRequest> read_test_request(const shell::Json& value);

// The listing entry, members in declared order.
shell::Json to_json(const PrinterInfo& info);

}  // namespace thermal_printer
