#pragma once
// A bridge operation as one pooled job: the statement runner, then the connection handed back
// clean (no transaction left open), so the next job on it starts from a known state.
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell::sql {

enum class Op { execute, select };

Result<Json> run_whole(sqlite3* db, Op op, const std::string& query, const Json& values);

// Text for a database that is not (or no longer) loaded.
std::string not_loaded(std::string_view db);

}  // namespace shell::sql
