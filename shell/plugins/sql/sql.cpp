/*
 * Runs SQL scripts against SQLite files on pooled worker threads, where a worker keeps one
 * connection for its whole life. Pool::open prepares the file, opens the connections and starts
 * the workers; Pool::run queues a job for the next free one. A statement job goes through
 * run_whole to execute_on or select_on, which share for_each_statement for preparing and binding.
 * One mutex per pool guards the queue and the closing flag. Once a pool is closing, queued jobs
 * still run, while new ones are called at once with a null connection.
 */
#include "shell/sql.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "jobs.hpp"
#include "shell/log.hpp"

namespace shell::sql {

namespace {

constexpr int busy_timeout_ms = 5000;

std::shared_ptr<spdlog::logger> logger() { return log::get("shell::sql"); }

std::string quote(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errno_text(int e) { return std::strerror(e); }

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Creates each missing folder on the way to dir as 0700 (whatever the umask).
Result<void> make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (at.empty() || at == at.root_path()) continue;
    // An existing folder gives EEXIST and keeps the mode it has. The chmod is for new ones, since
    // the umask can take bits away from mkdir's mode.
    if (::mkdir(at.c_str(), 0700) == 0) {
      if (::chmod(at.c_str(), 0700) != 0)
        return err("cannot set the mode of folder " + at.string() + ": " + errno_text(errno));
    } else if (errno != EEXIST) {
      return err("cannot create folder " + at.string() + ": " + errno_text(errno));
    }
  }
  // EEXIST is also the answer when a plain file has that name, so the full path is checked once
  // more.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
  return {};
}

// Creates the database file as 0600 when missing; SQLite gives its -wal and -shm files the same mode.
Result<void> make_private_file(const std::filesystem::path& file) {
  // O_EXCL tells creating from finding: an existing database is left as it is, mode included. A
  // new file is empty, which SQLite accepts as a new database.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return err("cannot create database file " + file.string() + ": " + errno_text(errno));
  }
  int rc = ::fchmod(fd, 0600);
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) return err("cannot set the mode of " + file.string() + ": " + errno_text(e));
  return {};
}

Result<std::string> pragma_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return err(sqlite3_errmsg(db));
  Stmt stmt(raw);
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt.get(), 0);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  }
  if (rc == SQLITE_DONE) return std::string();
  return err(sqlite3_errmsg(db));
}

Result<sqlite3*> open_connection(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and the message belongs to
    // it, so the text is copied before the close.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return err(text);
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  auto mode = pragma_text(db, "PRAGMA journal_mode=WAL");
  if (!mode || *mode != "wal") {
    std::string text = mode ? "cannot switch " + file.string() + " to WAL journal mode (it stays in " + *mode + " mode)"
                            : mode.error();
    sqlite3_close_v2(db);
    return err(text);
  }
  if (auto s = pragma_text(db, "PRAGMA synchronous=FULL"); !s) {
    std::string text = s.error();
    sqlite3_close_v2(db);
    return err(text);
  }
  return db;
}

// Ends a transaction a job left open, so the connection goes back to the pool clean.
bool roll_back_open_transaction(sqlite3* db) {
  // Autocommit is off while a transaction is open. After an error that made SQLite roll back by
  // itself it is on again, and the result is false.
  if (sqlite3_get_autocommit(db)) return false;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return true;
}

// The number of a parameter named by digits ("?3", "$3", ":3", "@3"), or 0.
std::size_t parameter_number(const char* name) {
  if (!name || !name[0] || !name[1]) return 0;
  std::size_t n = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    // Stops before n * 10 + 9 could overflow. Such a name counts as not numbered, so bind_values
    // goes by its position instead.
    if (n > (std::numeric_limits<std::size_t>::max() - 9) / 10) return 0;
    n = n * 10 + std::size_t(*p - '0');
  }
  return n;
}

// Binds v at SQLite's index i, which starts at 1. SQLITE_TRANSIENT makes SQLite copy the text,
// which the default case needs because its string is gone on return.
int bind_one(sqlite3_stmt* stmt, int i, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return sqlite3_bind_null(stmt, i);
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Json::value_t::number_integer: return sqlite3_bind_int64(stmt, i, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit: 9223372036854775807 still binds exactly, while larger
      // values become a double.
      if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return sqlite3_bind_int64(stmt, i, static_cast<std::int64_t>(u));
      return sqlite3_bind_double(stmt, i, static_cast<double>(u));
    }
    case Json::value_t::number_float: return sqlite3_bind_double(stmt, i, v.get<double>());
    default: {
      // Booleans, lists and objects are stored as JSON text: true as "true", [1, 2] as "[1,2]".
      std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      return sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The text is fetched before its size, since fetching may convert the value. Passing the
      // size keeps NUL characters inside the text.
      return Json(std::string(t ? t : "", std::size_t(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // A blob becomes a list of numbers from 0 to 255: x'00ff10' gives [0,255,16]. An empty blob
      // has n = 0, so its null pointer is not read.
      Json bytes = Json::array();
      bytes.get_ref<Json::array_t&>().reserve(std::size_t(n));
      for (int k = 0; k < n; ++k) bytes.push_back(int(b[k]));
      return bytes;
    }
    default: return Json(nullptr);
  }
}

// Prepares the statements of query one after another (skipping empty ones), binds each, and
// hands it to on_statement, which steps it.
template <class OnStatement>
Result<void> for_each_statement(sqlite3* db, const std::string& query, const Json& values, OnStatement on_statement) {
  if (query.size() > std::size_t(INT_MAX)) return err("query is too long");
  // SQLite stops reading at a NUL, so the text after it would be dropped silently.
  if (query.find('\0') != std::string::npos) return err("query must not contain NUL characters");
  const char* at = query.data();
  const char* end = at + query.size();
  // A statement is prepared after the earlier ones have run, so a script can create a table and
  // then use it. The first failure ends the loop.
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, at, int(end - at), &raw, &tail);
    Stmt stmt(raw);
    if (rc != SQLITE_OK) return err(sqlite3_errmsg(db));
    if (!tail || tail <= at) break;
    at = tail;
    if (!stmt) continue;  // only blanks, comments or a lone ';'
    if (auto b = bind_values(stmt.get(), values); !b) return b;
    if (auto r = on_statement(stmt.get()); !r) return r;
  }
  return {};
}

}  // namespace

std::string not_loaded(std::string_view db) { return "db '" + std::string(db) + "' is not loaded"; }

Result<void> bind_values(sqlite3_stmt* stmt, const Json& values) {
  if (!values.is_null() && !values.is_array()) return err("values must be a list, not " + values.dump(-1, ' ', false, Json::error_handler_t::replace));
  const std::size_t have = values.is_array() ? values.size() : 0;
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    // Plain ? is numbered by position; numbered names pick their value by the number, since
    // SQLite numbers $N by first appearance, not by N.
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    // For "SELECT $2, $1" with ["x","y"], $2 has index 1 but number 2, so it takes values[1], "y".
    // Numbers past the list bind NULL, and surplus values are ignored.
    std::size_t number = name ? parameter_number(name) : 0;
    if (number == 0) number = std::size_t(i);
    int rc = number <= have ? bind_one(stmt, i, values[number - 1]) : sqlite3_bind_null(stmt, i);
    if (rc != SQLITE_OK) return err(sqlite3_errmsg(sqlite3_db_handle(stmt)));
  }
  return {};
}

// Returns [rows affected, last insert rowid]. The rows are summed over the script: two inserted
// and one updated give 3.
Result<Json> execute_on(sqlite3* db, const std::string& query, const Json& values) {
  std::int64_t rows_affected = 0;
  auto done = for_each_statement(db, query, values, [&](sqlite3_stmt* stmt) -> Result<void> {
    const auto before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db));
    // sqlite3_changes keeps the count of the last data change, so a statement that changed
    // nothing (CREATE, SELECT) must not add it again.
    if (sqlite3_total_changes64(db) != before) rows_affected += sqlite3_changes64(db);
    return {};
  });
  if (!done) return std::move(done).take_error();
  // The rowid belongs to the connection: a script that inserts nothing reports an earlier insert
  // made on the same connection, or 0.
  return Json::array({rows_affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))});
}

Result<Json> select_on(sqlite3* db, const std::string& query, const Json& values) {
  Json rows = Json::array();
  auto done = for_each_statement(db, query, values, [&](sqlite3_stmt* stmt) -> Result<void> {
    const int columns = sqlite3_column_count(stmt);
    Json these = Json::array();
    std::vector<std::string> names;
    names.reserve(std::size_t(columns));
    for (int c = 0; c < columns; ++c) {
      const char* n = sqlite3_column_name(stmt, c);
      names.emplace_back(n ? n : "");
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Json row = Json::object();
      // Columns with the same name share a key and the later one wins: SELECT 1 AS a, 2 AS a gives
      // {"a":2}.
      for (int c = 0; c < columns; ++c) row[names[std::size_t(c)]] = column_value(stmt, c);
      these.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db));
    // Tests columns, not rows: a SELECT that finds nothing still replaces the earlier result with
    // an empty list, whereas a plain UPDATE leaves it alone.
    if (columns > 0) rows = std::move(these);
    return {};
  });
  if (!done) return std::move(done).take_error();
  return rows;
}

namespace {
// One writer at a time per database file among this process's connections: SQLite lets only one
// write anyway, and writers queued here wait their turn instead of failing with "database is
// locked" once the busy time-out passes behind a slow disk's syncs.
std::mutex& writer_lock(sqlite3* db) {
  // Held just for the look-up. Entries are not removed from the map, so the returned reference
  // stays valid after guard is released.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  const char* name = sqlite3_db_filename(db, "main");
  std::lock_guard lock(guard);
  auto& slot = locks[name ? name : ""];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}
}  // namespace

// An execute job holds the file's writer mutex until return, rollback included; a select does not
// take it. The rollback is tried whether r succeeded or not, but its message replaces r only after
// a success, so a failed script reports its own error.
Result<Json> run_whole(sqlite3* db, Op op, const std::string& query, const Json& values) {
  std::unique_lock<std::mutex> writing;
  if (op == Op::execute) writing = std::unique_lock(writer_lock(db));
  Result<Json> r = op == Op::execute ? execute_on(db, query, values) : select_on(db, query, values);
  // A failed script's transaction cannot finish; a script that leaves one open would hold this
  // connection's lock across jobs (and the next job on it is someone else's).
  if (roll_back_open_transaction(db) && r)
    return err("the query left a transaction open, so it was rolled back: send BEGIN and COMMIT in one query");
  return r;
}

Result<std::filesystem::path> resolve_db_path(std::string_view db, const std::filesystem::path& config_dir) {
  constexpr std::string_view prefix = "sqlite:";
  if (!db.starts_with(prefix))
    return err("unsupported database " + quote(db) + ": the connection string must begin with \"sqlite:\"");
  std::string_view name = db.substr(prefix.size());
  if (name.find('\0') != std::string_view::npos) return err("database name must not contain NUL characters");
  if (name.empty()) return err("database name is empty: give a file name after \"sqlite:\"");
  if (name.front() == '/')
    return err("database name " + quote(name) + " is an absolute path; it must be a file name inside the configuration directory");
  std::string_view last;
  // The bound is <=, so a trailing slash yields one more part: "sub/" gives "sub" and then an
  // empty one, which is refused below. Whole parts are compared, so "a..b" is accepted.
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(at, slash - at);
    if (part == "..")
      return err("database name " + quote(name) + " must not contain \"..\" path parts; it must stay inside the configuration directory");
    last = part;
    at = slash + 1;
  }
  if (last.empty() || last == ".") return err("database name " + quote(name) + " does not name a file");
  return (std::filesystem::absolute(config_dir) / std::filesystem::path(std::string(name))).lexically_normal();
}

// --- Pool ---

struct Pool::Impl {
  std::filesystem::path file;
  // Like file, set before the workers start and not changed later, so it is read without the
  // mutex.
  unsigned size = 0;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(sqlite3*)>> queue;
  bool closing = false;
  std::vector<std::thread> workers;

  // One per connection: takes the next job as soon as this connection is free.
  static void work(std::shared_ptr<Impl> self, sqlite3* db) {
    for (;;) {
      std::function<void(sqlite3*)> job;
      {
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return self->closing || !self->queue.empty(); });
        // An empty queue after the wait means the pool is closing. Testing the queue instead of
        // the flag lets jobs queued earlier still run.
        if (self->queue.empty()) break;
        // Taken out under the lock but called after its release, so a long query does not hold up
        // the others.
        job = std::move(self->queue.front());
        self->queue.pop_front();
      }
      try {
        job(db);
      } catch (const std::exception& e) {
        logger()->error("a job on {} failed: {}", self->file.string(), e.what());
      } catch (...) {
        logger()->error("a job on {} failed", self->file.string());
      }
      // Destroys what the job captured. If that was the last Pool, close runs here on the worker,
      // while self keeps the shared state alive.
      job = nullptr;
      if (roll_back_open_transaction(db))
        logger()->warn("a job on {} left a transaction open; it was rolled back", self->file.string());
    }
    sqlite3_close_v2(db);
  }
};

Pool::Pool(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Pool::~Pool() { close(); }

// Returns a pool with all its connections open, or an error after closing those already opened.
// The file is made first, so SQLite finds it with its private mode. Zero connections counts as
// one, since jobs need a worker.
Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& file, unsigned connections) {
  if (connections == 0) connections = 1;
  const auto path = std::filesystem::absolute(file).lexically_normal();
  if (auto d = make_private_dirs(path.parent_path()); !d) return std::move(d).take_error();
  if (auto f = make_private_file(path); !f) return std::move(f).take_error();

  std::vector<sqlite3*> dbs;
  for (unsigned i = 0; i < connections; ++i) {
    auto db = open_connection(path);
    if (!db) {
      for (auto* d : dbs) sqlite3_close_v2(d);
      return std::move(db).take_error();
    }
    dbs.push_back(*db);
  }
  auto impl = std::make_shared<Impl>();
  impl->file = path;
  impl->size = connections;
  for (auto* db : dbs) impl->workers.emplace_back(&Impl::work, impl, db);
  return std::shared_ptr<Pool>(new Pool(std::move(impl)));
}

// The flag is checked and the job queued under one lock, so an accepted job is seen before the
// last worker exits. On a closed pool the job runs in the caller's thread, outside the lock, and
// has to handle a null connection.
void Pool::run(std::function<void(sqlite3*)> job) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->closing) {
      impl_->queue.push_back(std::move(job));
      impl_->wake.notify_one();
      return;
    }
  }
  job(nullptr);
}

namespace {
// The captures by reference hold because answer.get() keeps this frame alive until the promise is
// set. Not for use inside a job of the same pool: with one connection the worker would wait for
// itself.
Result<Json> blocking(Pool& pool, Op op, const std::string& query, const Json& values) {
  std::promise<Result<Json>> promise;
  auto answer = promise.get_future();
  pool.run([&](sqlite3* db) {
    if (!db) return promise.set_value(err("the database " + pool.file().string() + " is closed"));
    try {
      promise.set_value(run_whole(db, op, query, values));
    } catch (const std::exception& e) {
      promise.set_value(err(e.what()));
    }
  });
  return answer.get();
}
}  // namespace

Result<Json> Pool::execute(const std::string& query, const Json& values) {
  return blocking(*this, Op::execute, query, values);
}

Result<Json> Pool::select(const std::string& query, const Json& values) {
  return blocking(*this, Op::select, query, values);
}

// Swapping the threads out means a later call, such as the one from ~Pool, finds nothing to join.
// The joins come after the lock is released, because the workers need that mutex to drain the
// queue and finish.
void Pool::close() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
    workers.swap(impl_->workers);
  }
  impl_->wake.notify_all();
  for (auto& t : workers) {
    // A job that drops the last Pool closes it from its own worker, which cannot join itself;
    // that worker holds the shared state and finishes on its own.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

bool Pool::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closing;
}

const std::filesystem::path& Pool::file() const { return impl_->file; }

unsigned Pool::size() const { return impl_->size; }

// --- DbInstances ---

std::shared_ptr<Pool> DbInstances::get(const std::string& db) const {
  std::lock_guard lock(mutex_);
  auto it = pools_.find(db);
  return it == pools_.end() ? nullptr : it->second;
}

void DbInstances::put(const std::string& db, std::shared_ptr<Pool> pool) {
  std::lock_guard lock(mutex_);
  pools_[db] = std::move(pool);
}

// emplace keeps an existing entry, so the result is the pool that holds the name. A caller that
// gets a different one back still has its own to close.
std::shared_ptr<Pool> DbInstances::put_if_absent(const std::string& db, std::shared_ptr<Pool> pool) {
  std::lock_guard lock(mutex_);
  return pools_.emplace(db, std::move(pool)).first->second;
}

// Hands the pool over still open, so the wait for its workers need not happen under this mutex.
std::shared_ptr<Pool> DbInstances::remove(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = pools_.find(db);
  if (it == pools_.end()) return nullptr;
  auto pool = std::move(it->second);
  pools_.erase(it);
  return pool;
}

std::vector<std::shared_ptr<Pool>> DbInstances::remove_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Pool>> out;
  for (auto& [_, pool] : pools_) out.push_back(std::move(pool));
  pools_.clear();
  return out;
}

}  // namespace shell::sql
