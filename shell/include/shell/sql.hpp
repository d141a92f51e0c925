#pragma once
// The SQL bridge: databases loaded by connection string ("sqlite:cafe_local.db"), each a pool
// of connections with a worker thread apiece. The table of loaded databases is registered
// state, so native commands (the batch upsert) write through the same pool.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell::sql {

class Pool {
 public:
  // Opens (creating folder 0700 and file 0600 when missing) `connections` connections, each in WAL
  // mode with full syncing and a busy time-out.
  static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& file, unsigned connections = 4);
  ~Pool();

  // Runs job on the worker thread of a free connection (jobs queue while all are busy).
  void run(std::function<void(sqlite3*)> job);

  // Blocking forms of the bridge operations (call them off the page's thread).
  Result<Json> execute(const std::string& query, const Json& values);  // [rows_affected, last_insert_id]
  Result<Json> select(const std::string& query, const Json& values);   // [{column: value, ...}, ...]

  void close();
  const std::filesystem::path& file() const;

  struct Impl;

 private:
  explicit Pool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Binding rules: null -> NULL, text -> text, integral number -> 64-bit integer, other number ->
// real, anything else (boolean, list, object) -> its JSON text. Handles ?, ?N and $N parameters.
Result<void> bind_values(sqlite3_stmt* stmt, const Json& values);

// The statement runners the bridge uses, on a connection the caller owns.
Result<Json> execute_on(sqlite3* db, const std::string& query, const Json& values);
Result<Json> select_on(sqlite3* db, const std::string& query, const Json& values);

class DbInstances {
 public:
  std::shared_ptr<Pool> get(const std::string& db) const;
  void put(const std::string& db, std::shared_ptr<Pool> pool);
  std::shared_ptr<Pool> remove(const std::string& db);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace shell::sql
