#pragma once
// Native bodies of two UI commands: the atomic batch upsert over the SQL bridge's pool, and
// the device information of the status report.
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/sql.hpp"

namespace commands {

// One row write: the table's SQL name and column -> value (must hold "id").
struct AtomicWrite {
  std::string table;
  shell::Json values;
};

// Reads the `writes` argument: each element an object with `table` and `values` (other members
// ignored) or a pair [table, values]. A failure is the dispatcher's invalid-arguments text.
shell::Result<std::vector<AtomicWrite>> read_writes(const shell::Json& writes);

// "name" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// The upsert of one write, columns in the given order bound to ?1..?N. A write of `id` alone
// leaves a stored row as it is.
std::string upsert_statement(std::string_view table, const std::vector<std::string>& columns);

// Binds a value by its JSON kind: null -> NULL, true/false -> 1/0, an integer that fits in 64
// bits -> integer, any other number -> real, text -> text, list/object -> compact JSON text.
// Returns SQLite's result code.
int bind_json_value(sqlite3_stmt* stmt, int index, const shell::Json& value);

// Applies the writes in order in one transaction on db: all of them, or none and the failing
// write's text. Table and column names are checked against the database's own schema before
// they reach a statement. after_write (may be empty) runs after each write that went in.
shell::Result<void> upsert_rows(sqlite3* db, const std::vector<AtomicWrite>& writes,
                                const std::function<void(std::size_t)>& after_write = {});

// The command: reads the writes, finds the loaded database, runs the batch on one of its pooled
// connections and replies from that connection's worker (null on success).
void atomic_upsert_rows(const std::shared_ptr<shell::sql::DbInstances>& dbs, const std::string& db,
                        const shell::Json& writes, shell::Reply reply);

// COMPUTERNAME when set and valid UTF-8 (null when empty); else the trimmed host-name file
// (null when blank or unreadable).
std::optional<std::string> computer_name(const char* env_value, const std::filesystem::path& hostname_file);

// {arch, computer_name, os} for this machine; never fails.
shell::Json device_info(const char* env_value, const std::filesystem::path& hostname_file = "/etc/hostname");
shell::Json device_info();

}  // namespace commands
