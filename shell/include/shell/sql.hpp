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
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell::sql {

class Pool {
 public:
  // Opens (creating folder 0700 and file 0600 when missing) `connections` connections, each in WAL
  // mode with full syncing and a busy time-out; foreign keys stay at SQLite's default.
  static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& file, unsigned connections = 4);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs job on the worker thread of a free connection (jobs queue while all are busy). The
  // connection is the job's alone until it returns. Once the pool is closed, job runs at once on
  // the calling thread with a null connection, so it can still answer whoever waits on it.
  void run(std::function<void(sqlite3*)> job);

  // Blocking forms of the bridge operations (call them off the page's thread, and never from a
  // job of the same pool: that job would wait on a connection it may be holding).
  Result<Json> execute(const std::string& query, const Json& values);  // [rows_affected, last_insert_id]
  Result<Json> select(const std::string& query, const Json& values);   // [{column: value, ...}, ...]

  // Stops taking jobs, lets the queued ones finish, and closes the connections. Safe to call twice.
  void close();
  bool closed() const;
  const std::filesystem::path& file() const;
  unsigned size() const;  // number of connections

  struct Impl;

 private:
  explicit Pool(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the workers, so a job may drop the last Pool
};

// Binding rules: null -> NULL, text -> text, integral number -> 64-bit integer, other number ->
// real, anything else (boolean, list, object) -> its compact JSON text. Plain ? parameters take
// the values in order, ?N / $N / :N / @N take values[N-1]; parameters without a value are NULL.
Result<void> bind_values(sqlite3_stmt* stmt, const Json& values);

// The statement runners the bridge uses, on a connection the caller owns. The query may hold
// several statements; each binds its own parameters from `values`. Errors are SQLite's text.
// execute: [rows_affected summed over the statements, last_insert_rowid].
// select: the rows of the last statement that yields a result set, as objects in column order.
Result<Json> execute_on(sqlite3* db, const std::string& query, const Json& values);
Result<Json> select_on(sqlite3* db, const std::string& query, const Json& values);

// Checks a connection string ("sqlite:NAME") and gives the file it names inside config_dir; NAME
// must stay inside that folder (no absolute path, no ".." part, no NUL).
Result<std::filesystem::path> resolve_db_path(std::string_view db, const std::filesystem::path& config_dir);

class DbInstances {
 public:
  std::shared_ptr<Pool> get(const std::string& db) const;
  void put(const std::string& db, std::shared_ptr<Pool> pool);
  // Keeps an already loaded pool: returns the one the table holds afterwards.
  std::shared_ptr<Pool> put_if_absent(const std::string& db, std::shared_ptr<Pool> pool);
  std::shared_ptr<Pool> remove(const std::string& db);
  std::vector<std::shared_ptr<Pool>> remove_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace shell::sql
