/*
 * Applies a JSON list of row writes to a SQLite database in one transaction, and reports the
 * machine's architecture, name and operating system. A batch goes through read_writes, which
 * checks its JSON shape, then upsert_rows, which opens the transaction, then apply, which checks
 * names against the schema, builds the SQL and binds the values. Failures come back as text in a
 * Result, and the open transaction is rolled back. atomic_upsert_rows runs this as a job on the
 * database's pool and answers through the reply callback. The device functions share no state with
 * the batch.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace commands {

using shell::err;
using shell::Json;
using shell::Result;

namespace {

constexpr const char* kCommand = "atomic_upsert_rows";

std::string invalid(const std::string& reason) { return shell::invalid_args("writes", kCommand, reason); }

// The table appears as the caller spelled it, such as 'ORDERS', although the lookup folds case.
std::string write_failed(const std::string& table, const std::string& why) {
  return "atomic_upsert_rows: write on table '" + table + "' failed: " + why;
}

// Covers the early returns of apply and query_one_column. In apply it also finalizes the
// statements before upsert_rows sends COMMIT or ROLLBACK.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The cast matters: tolower is undefined for a negative char, which UTF-8 bytes become where char
// is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The columns of a table as the database itself declares them (names folded to lower case, as
// SQLite compares them), or nothing for a name that is not one of the database's own tables.
class Schema {
 public:
  // Borrows the connection. The cache is trusted for one batch only: apply builds it inside the
  // write transaction, so no other connection can change a table meanwhile.
  explicit Schema(sqlite3* db) : db_(db) {}

  // Gives an error if the query fails, null if the name is no writable table, else a pointer into
  // cache_. Map nodes do not move, so the pointer stays valid while other tables are added.
  Result<const std::set<std::string>*> columns(const std::string& table) {
    auto key = lower(table);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second ? &*it->second : nullptr;
    std::optional<std::set<std::string>> found;
    // A prefix test. SQLite reserves these names for itself, so they are cached as unknown without
    // a query.
    if (key.rfind("sqlite_", 0) != 0) {
      // Tables only: a view has columns too, but is no place to write rows.
      auto cols = query_one_column(
          "SELECT name FROM pragma_table_info(?1) WHERE EXISTS "
          "(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE)",
          table);
      if (!cols) return err(cols.error());
      // No rows means a missing table or a view, since a table has at least one column.
      if (!cols->empty()) {
        found.emplace();
        for (auto& c : *cols) found->insert(lower(c));
      }
    }
    auto& slot = cache_[key] = std::move(found);
    return slot ? &*slot : nullptr;
  }

 private:
  Result<std::vector<std::string>> query_one_column(const char* sql, const std::string& arg) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db_));
    Stmt stmt(raw);
    sqlite3_bind_text64(raw, 1, arg.data(), arg.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
      out.emplace_back(t ? t : "", std::size_t(sqlite3_column_bytes(raw, 0)));
    }
    // Without this check, a list cut short by an error would pass for the full set of columns.
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db_));
    return out;
  }

  sqlite3* db_;
  std::map<std::string, std::optional<std::set<std::string>>> cache_;
};

// Rolls back whatever the batch left open, so the pooled connection serves its next job clean.
void abandon(sqlite3* db) {
  // Autocommit is off only inside a transaction. SQLite ends the transaction itself on some
  // errors, and a ROLLBACK would then fail.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db));
  return {};
}

// Needs an open transaction and neither commits nor rolls back. It stops at the first failing
// write and leaves the earlier rows for upsert_rows to undo.
Result<void> apply(sqlite3* db, const std::vector<AtomicWrite>& writes,
                   const std::function<void(std::size_t)>& after_write) {
  Schema schema(db);
  // Batches repeat a few shapes (table and columns); each is prepared once.
  std::map<std::string, Stmt> prepared;
  std::vector<std::string> columns;
  for (std::size_t n = 0; n < writes.size(); ++n) {
    const auto& w = writes[n];
    // The match is exact, so "ID" does not count; upsert_statement looks for the same lower-case
    // spelling.
    if (!w.values.contains("id")) return err("atomic_upsert_rows: write on table '" + w.table + "' is missing 'id'");

    auto known = schema.columns(w.table);
    if (!known) return err(write_failed(w.table, known.error()));
    if (!*known) return err(write_failed(w.table, "no such table: " + w.table));
    columns.clear();
    for (const auto& [key, _] : w.values.items()) columns.push_back(key);
    std::sort(columns.begin(), columns.end());  // byte order, whatever order the page sent
    for (const auto& c : columns) {
      if (!(*known)->count(lower(c))) return err(write_failed(w.table, "table " + w.table + " has no column named " + c));
    }

    std::string sql = upsert_statement(w.table, columns);
    // The SQL text is the key, so "orders" and "Orders" get separate statements even with the same
    // columns.
    auto& slot = prepared[sql];
    if (!slot) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &raw, nullptr) != SQLITE_OK) {
        return err(write_failed(w.table, sqlite3_errmsg(db)));
      }
      slot.reset(raw);
    }
    sqlite3_stmt* stmt = slot.get();
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Follows the placeholder order of upsert_statement: for id, raw_json, status, the value of
    // status goes to ?3.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (bind_json_value(stmt, int(i + 1), w.values.at(columns[i])) != SQLITE_OK) {
        return err(write_failed(w.table, sqlite3_errmsg(db)));
      }
    }
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      // Copied before the reset, because a later SQLite call may change the message buffer.
      std::string why = sqlite3_errmsg(db);
      sqlite3_reset(stmt);
      return err(write_failed(w.table, why));
    }
    sqlite3_reset(stmt);
    if (after_write) after_write(n);
  }
  return {};
}

// The lead byte gives the length and the top bits, and each further byte adds six. For c3 a9 the
// length is 2 and cp goes from 3 to (3 << 6) | 0x29 = 0xe9.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c >> 4) == 0xe) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c >> 3) == 0x1e) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off at the end, such as e2 82, stops here before the inner loop can read past
    // the view.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms (c0 80 decodes to 0 in two bytes), surrogates (ed a0 80 gives d800)
    // and values beyond Unicode's last code point.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Fixed at compile time: it names the target of the build, not the processor found at run time.
const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

const char* build_os() {
#if defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

}  // namespace

// Stops at the first malformed element and returns no partial list. A missing "id" passes here and
// is caught in apply.
Result<std::vector<AtomicWrite>> read_writes(const Json& writes) {
  if (!writes.is_array()) return err(invalid("invalid type: " + shell::args::describe(writes) + ", expected a sequence"));
  std::vector<AtomicWrite> out;
  out.reserve(writes.size());
  for (const auto& w : writes) {
    const Json* table = nullptr;
    const Json* values = nullptr;
    if (w.is_array()) {
      if (w.size() != 2) {
        return err(invalid("invalid length " + std::to_string(w.size()) + ", expected struct AtomicWrite with 2 elements"));
      }
      table = &w[0];
      values = &w[1];
    } else if (w.is_object()) {
      auto t = w.find("table");
      if (t == w.end()) return err(invalid("missing field `table`"));
      auto v = w.find("values");
      if (v == w.end()) return err(invalid("missing field `values`"));
      table = &*t;
      values = &*v;
    } else {
      return err(invalid("invalid type: " + shell::args::describe(w) + ", expected struct AtomicWrite"));
    }
    if (!table->is_string()) return err(invalid("invalid type: " + shell::args::describe(*table) + ", expected a string"));
    if (!values->is_object()) return err(invalid("invalid type: " + shell::args::describe(*values) + ", expected a map"));
    // The values are copied, so the batch can outlive the JSON argument when it moves to a pool
    // worker.
    out.push_back({table->get<std::string>(), *values});
  }
  return out;
}

// An inner quote left single would end the identifier early: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// For orders with id and status this gives INSERT INTO "orders" ("id", "status") VALUES (?1, ?2)
// ON CONFLICT("id") DO UPDATE SET "status" = excluded."status". Columns must include "id", and
// SQLite needs a unique constraint on it.
std::string upsert_statement(std::string_view table, const std::vector<std::string>& columns) {
  const std::string t = quote_identifier(table);
  std::string cols, marks, sets;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string c = quote_identifier(columns[i]);
    if (i) {
      cols += ", ";
      marks += ", ";
    }
    cols += c;
    marks += "?" + std::to_string(i + 1);
    if (columns[i] != "id") {
      if (!sets.empty()) sets += ", ";
      sets += c + " = excluded." + c;
    }
  }
  // INSERT ... ON CONFLICT DO NOTHING would fail on a stored row too: SQLite checks NOT NULL
  // columns (raw_json) before it looks for the conflict.
  if (sets.empty()) return "INSERT INTO " + t + " (\"id\") SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM " + t + " WHERE \"id\" = ?1)";
  return "INSERT INTO " + t + " (" + cols + ") VALUES (" + marks + ") ON CONFLICT(\"id\") DO UPDATE SET " + sets;
}

// SQLITE_TRANSIENT makes SQLite copy text during the call, which the local string in the default
// case depends on.
int bind_json_value(sqlite3_stmt* stmt, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return sqlite3_bind_null(stmt, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // 9223372036854775807 still fits and stays an integer; 9223372036854775808 is stored as a
      // real.
      if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      }
      return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, index, v.get<double>());
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      // Invalid UTF-8 inside a list or object is replaced; the default handler would throw.
      std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

Result<void> upsert_rows(sqlite3* db, const std::vector<AtomicWrite>& writes,
                         const std::function<void(std::size_t)>& after_write) {
  // IMMEDIATE takes the write lock before the schema is read: a deferred transaction that has read
  // cannot wait for another writer (SQLite answers "database is locked" at once instead).
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
  Result<void> done;
  // An exception from JSON handling or after_write becomes an ordinary failure here, so the
  // rollback below still runs.
  try {
    done = apply(db, writes, after_write);
  } catch (const std::exception& e) {
    done = err(std::string("atomic_upsert_rows: ") + e.what());
  }
  if (!done) {
    abandon(db);
    return done;
  }
  // COMMIT can fail and leave the transaction open, so this path rolls back too.
  if (auto committed = exec(db, "COMMIT"); !committed) {
    abandon(db);
    return committed;
  }
  return {};
}

// Replies once on each path. Bad arguments and unknown databases are answered at once, before a
// job is handed to the pool.
void atomic_upsert_rows(const std::shared_ptr<shell::sql::DbInstances>& dbs, const std::string& db,
                        const Json& writes, shell::Reply reply) {
  auto parsed = read_writes(writes);
  if (!parsed) return reply(err(parsed.error()));
  auto pool = dbs ? dbs->get(db) : nullptr;
  if (!pool) return reply(err("db '" + db + "' is not loaded"));
  // The job holds the pool, so a close of the database waits for the batch to end.
  pool->run([pool, db, batch = std::move(*parsed), reply = std::move(reply)](sqlite3* conn) {
    // A null connection gets the same answer as an unknown database.
    if (!conn) return reply(err("db '" + db + "' is not loaded"));
    auto r = upsert_rows(conn, batch);
    if (!r) return reply(err(r.error()));
    reply(Json(nullptr));
  });
}

// An empty variable means no name and skips the file, while an unset or invalid one falls through
// to it.
std::optional<std::string> computer_name(const char* env_value, const std::filesystem::path& hostname_file) {
  if (env_value && valid_utf8(env_value)) {
    std::string v = env_value;
    if (v.empty()) return std::nullopt;
    return v;
  }
  std::ifstream in(hostname_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto b = std::find_if_not(s.begin(), s.end(), space);
  // base() points just past the last non-space character, so "till-07\n" yields "till-07". In
  // blank text b is the end and e the beginning, which the next test catches.
  auto e = std::find_if_not(s.rbegin(), s.rend(), space).base();
  if (b >= e) return std::nullopt;
  return std::string(b, e);
}

Json device_info(const char* env_value, const std::filesystem::path& hostname_file) {
  Json out = Json::object();
  out["arch"] = build_arch();
  auto name = computer_name(env_value, hostname_file);
  out["computer_name"] = name ? Json(*name) : Json(nullptr);
  out["os"] = build_os();
  return out;
}

Json device_info() { return device_info(std::getenv("COMPUTERNAME")); }

}  // namespace commands
