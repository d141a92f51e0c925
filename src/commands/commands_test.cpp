// The batch upsert and device information against real SQLite files and processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "shell/sql.hpp"

// POSIX leaves this declaration to the program; kill_mid_batch copies the variables from it for
// the child.
extern char** environ;

namespace fs = std::filesystem;
using commands::AtomicWrite;
using shell::Json;

namespace {

// mkdtemp replaces the X characters in the string itself and creates the directory, so the string
// has to be writable and holds the final path afterwards.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "till-commands-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Removal errors go into an error code and are dropped, so the destructor does not throw while a
// failed test unwinds. Declare it before any Db on the same directory: the connection is then
// closed before the files go.
struct TempDir {
  fs::path path = make_temp_dir();
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A plain connection outside any pool, for setting up and inspecting files. Failures throw, which
// ends the running test.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases it, and the exception carries the copy.
      std::string m = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error(m + " in " + sql);
    }
  }
  // Goes through the SQL bridge's select_on, so results come back as a JSON array with one object
  // per row, keyed by column name.
  Json rows(const std::string& sql, const Json& values = Json::array()) {
    auto r = shell::sql::select_on(db, sql, values);
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
};

// raw_json is required and has no default, so a new row without it must fail. inventoryStock has a
// second required column for the same purpose, and the view is there to be refused as a write
// target.
const char* kSchema =
    "CREATE TABLE orders (id TEXT PRIMARY KEY NOT NULL, status TEXT, synced INTEGER, is_printed INTEGER, "
    "raw_json TEXT NOT NULL);"
    "CREATE TABLE inventoryStock (id TEXT PRIMARY KEY NOT NULL, inventory_item_id TEXT NOT NULL, "
    "quantity REAL NOT NULL DEFAULT 0, raw_json TEXT NOT NULL);"
    "CREATE VIEW open_orders AS SELECT * FROM orders WHERE status = 'pending';";

// Sends test input through the same reader as the command. Malformed input throws here, so a
// failed Result from upsert_rows is about the database work and not the JSON shape.
std::vector<AtomicWrite> writes_of(const Json& list) {
  auto r = commands::read_writes(list);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// Members are built in declaration order, so the directory exists before the database opens and is
// removed after it closes.
class Batch : public ::testing::Test {
 protected:
  Batch() : db(dir.path / "cafe_local.db") { db.exec(kSchema); }
  // Sorted by id so that comparisons do not depend on storage order. is_printed is left out and
  // has to be queried separately.
  Json all_orders() { return db.rows("SELECT id, status, synced, raw_json FROM orders ORDER BY id"); }
  TempDir dir;
  Db db;
};

}  // namespace

// Stores each value of the shared case file twice, once through the bridge's execute_on and once
// through upsert_rows. Each path has its own expectation in the file, so the two may differ where
// the file says so.
TEST(BindingCases, BothNativePathsStoreWhatTheSharedTableSays) {
  std::ifstream in(TILL_BINDING_CASES);
  ASSERT_TRUE(in) << TILL_BINDING_CASES;
  const Json table = Json::parse(in);
  TempDir dir;
  Db db(dir.path / "bind.db");
  int n = 0;
  for (const auto& c : table.at("cases")) {
    const std::string name = c.at("name").get<std::string>();
    SCOPED_TRACE(name);
    // The table is rebuilt for each case because the declared column type sets the affinity, which
    // can change how SQLite stores the value.
    db.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id TEXT PRIMARY KEY, v " + c.at("column").get<std::string>() + ")");
    auto bridge = shell::sql::execute_on(db.db, "INSERT INTO t (id, v) VALUES (?1, ?2)", Json::array({"bridge", c.at("value")}));
    ASSERT_TRUE(bridge) << bridge.error();
    auto batch = commands::upsert_rows(db.db, writes_of(Json::array({{{"table", "t"}, {"values", {{"v", c.at("value")}, {"id", "batch"}}}}})));
    ASSERT_TRUE(batch) << batch.error();
    for (const char* path : {"bridge", "batch"}) {
      // typeof shows the storage class SQLite chose. The cast to text lets integers be compared
      // digit by digit, without a number conversion on the way.
      auto row = db.rows("SELECT typeof(v) AS type, v AS value, CAST(v AS TEXT) AS text FROM t WHERE id = ?1", Json::array({path})).at(0);
      Json got = {{"type", row["type"]}};
      // Reals are compared as numbers, as their text form may be rounded.
      if (row["type"] == "real") got["number"] = row["value"];
      if (row["type"] == "integer" || row["type"] == "text") got["text"] = row["text"];
      const Json& want = c.at(path);
      EXPECT_EQ(got["type"], want.at("type")) << path;
      if (want.contains("text")) {
        EXPECT_EQ(got["text"], want["text"]) << path;
      }
      if (want.contains("number")) {
        ASSERT_TRUE(got["number"].is_number()) << path;
        EXPECT_DOUBLE_EQ(got["number"].get<double>(), want["number"].get<double>()) << path;
      }
    }
    ++n;
  }
  // Keeps a case file that has lost its entries from passing with nothing checked.
  EXPECT_GE(n, 20);
}

// Pins the exact SQL, since apply uses that text as the key for reusing statements. The second
// expectation covers the form for id alone, where ?1 serves both as the value and in the existence
// test.
TEST(UpsertStatement, SortedColumnsNumberedPlaceholdersAndQuotedNames) {
  EXPECT_EQ(commands::upsert_statement("orders", {"id", "raw_json", "status", "synced"}),
            "INSERT INTO \"orders\" (\"id\", \"raw_json\", \"status\", \"synced\") VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT(\"id\") DO UPDATE SET \"raw_json\" = excluded.\"raw_json\", \"status\" = excluded.\"status\", "
            "\"synced\" = excluded.\"synced\"");
  EXPECT_EQ(commands::upsert_statement("we\"ird", {"id"}),
            "INSERT INTO \"we\"\"ird\" (\"id\") SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM \"we\"\"ird\" WHERE \"id\" = ?1)");
  // Two inner quotes become four, and the outer pair comes on top.
  EXPECT_EQ(commands::quote_identifier("a\"\"b"), "\"a\"\"\"\"b\"");
}

// The good input mixes both accepted forms and carries an extra member, which is ignored. Each bad
// input breaks one rule, and the whole message is compared, prefix included.
TEST(ReadWrites, AcceptsObjectsAndPairsAndNamesWhatIsWrong) {
  auto ok = commands::read_writes(Json::parse(R"([{"table":"orders","values":{"id":"a"},"extra":1},["payments",{"id":"b"}]])"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].table, "payments");
  EXPECT_EQ((*ok)[1].values, Json({{"id", "b"}}));
  const std::string head = "invalid args `writes` for command `atomic_upsert_rows`: ";
  const std::vector<std::pair<const char*, std::string>> bad = {
      {R"("no")", "invalid type: string \"no\", expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct AtomicWrite"},
      {R"([["orders"]])", "invalid length 1, expected struct AtomicWrite with 2 elements"},
      {R"([{"values":{}}])", "missing field `table`"},
      {R"([{"table":"orders"}])", "missing field `values`"},
      {R"([{"table":1,"values":{}}])", "invalid type: integer `1`, expected a string"},
      {R"([{"table":"orders","values":[1]}])", "invalid type: a sequence, expected a map"},
      {R"([["orders","x"]])", "invalid type: string \"x\", expected a map"},
  };
  for (const auto& [text, reason] : bad) {
    auto r = commands::read_writes(Json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), head + reason) << text;
  }
}

// The first batch has three good writes before one with an unknown column, so an empty table
// afterwards shows that they were rolled back. The second batch corrects the last write and goes
// through.
TEST_F(Batch, WritesInListOrderAndUpdatesOnlyTheGivenColumns) {
  auto r = commands::upsert_rows(db.db, writes_of(Json::parse(R"([
    {"table":"orders","values":{"synced":0,"id":"a","status":"pending","raw_json":"{}"}},
    {"table":"orders","values":{"id":"b","raw_json":"{\"id\":\"b\"}","is_printed":true}},
    {"table":"orders","values":{"status":"done","id":"a","raw_json":"{}"}},
    {"table":"ORDERS","values":{"ID_not":null,"id":"b","raw_json":"{}"}}
  ])")));
  // Names are checked as SQLite compares them (case-insensitively), and unknown ones are refused.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "atomic_upsert_rows: write on table 'ORDERS' failed: table ORDERS has no column named ID_not");
  EXPECT_EQ(all_orders(), Json::array());

  r = commands::upsert_rows(db.db, writes_of(Json::parse(R"([
    {"table":"orders","values":{"synced":0,"id":"a","status":"pending","raw_json":"{}"}},
    {"table":"orders","values":{"id":"b","raw_json":"{\"id\":\"b\"}","is_printed":true}},
    {"table":"orders","values":{"status":"done","id":"a","raw_json":"{}"}},
    {"table":"Orders","values":{"Synced":1,"id":"b","raw_json":"{\"id\":\"b\"}"}}
  ])")));
  ASSERT_TRUE(r) << r.error();
  // Row a is written twice: the second write changes status and leaves synced at 0, because it
  // does not name that column. Row b was given no status, so it is null, and its synced comes from
  // the write spelled "Orders" and "Synced".
  EXPECT_EQ(all_orders(), Json::parse(R"([
    {"id":"a","status":"done","synced":0,"raw_json":"{}"},
    {"id":"b","status":null,"synced":1,"raw_json":"{\"id\":\"b\"}"}])"));
  // true was bound as 1, and the later write to b left it alone.
  EXPECT_EQ(db.rows("SELECT is_printed FROM orders WHERE id = 'b'"), Json::parse(R"([{"is_printed":1}])"));
  // An empty batch still begins and commits a transaction, and counts as success.
  EXPECT_TRUE(commands::upsert_rows(db.db, {}));
}

// For the stored row the SELECT yields nothing, so no insert is tried and the NOT NULL check on
// raw_json does not come up. For "new" it yields a row holding only the id, which violates that
// constraint, and the earlier write of "c" is undone with it.
TEST_F(Batch, AWriteOfIdAloneKeepsAStoredRowAndCannotMakeANewOne) {
  db.exec("INSERT INTO orders (id, status, raw_json) VALUES ('a', 'pending', '{\"x\":1}')");
  const Json before = all_orders();
  auto kept = commands::upsert_rows(db.db, writes_of(Json::parse(R"([{"table":"orders","values":{"id":"a"}}])")));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(all_orders(), before);
  auto r = commands::upsert_rows(
      db.db, writes_of(Json::parse(R"([{"table":"orders","values":{"id":"c","raw_json":"{}"}},{"table":"orders","values":{"id":"new"}}])")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "atomic_upsert_rows: write on table 'orders' failed: NOT NULL constraint failed: orders.raw_json");
  EXPECT_EQ(all_orders(), before);
}

// Each case must report its exact error, leave the orders rows unchanged and leave no transaction
// open. All cases share one connection, so a leftover transaction would also make the next BEGIN
// fail.
TEST_F(Batch, AFailingWriteLeavesTheDatabaseAsItWas) {
  db.exec("INSERT INTO orders (id, status, raw_json) VALUES ('keep', 'pending', '{}')");
  const Json before = all_orders();
  struct Case {
    const char* writes;
    std::string error;
  };
  const std::string failed = "atomic_upsert_rows: write on table ";
  // The first case fails at its third of five writes, after one insert and one update that must
  // both be undone. Names with SQL inside are looked up as plain names, match nothing and come
  // back unchanged in the error. The last two cases are a reserved name and a view, both reported
  // as missing tables.
  const std::vector<Case> cases = {
      {R"([{"table":"orders","values":{"id":"n1","raw_json":"{}"}},{"table":"orders","values":{"id":"keep","raw_json":"{}","status":"done"}},
          {"table":"inventoryStock","values":{"id":"s","raw_json":"{}"}},{"table":"orders","values":{"id":"n2","raw_json":"{}"}},
          {"table":"orders","values":{"id":"n3","raw_json":"{}"}}])",
       failed + "'inventoryStock' failed: NOT NULL constraint failed: inventoryStock.inventory_item_id"},
      {R"([{"table":"orders","values":{"id":"n1","raw_json":"{}"}},{"table":"orders","values":{"status":"x"}}])",
       "atomic_upsert_rows: write on table 'orders' is missing 'id'"},
      {R"([{"table":"orders","values":{"id":"n1","raw_json":"{}"}},{"table":"nope","values":{"id":"n"}}])",
       failed + "'nope' failed: no such table: nope"},
      {R"([{"table":"orders\" (id) VALUES ('x'); DROP TABLE orders; --","values":{"id":"n"}}])",
       failed + "'orders\" (id) VALUES ('x'); DROP TABLE orders; --' failed: no such table: orders\" (id) VALUES ('x'); DROP TABLE orders; --"},
      {R"([{"table":"orders","values":{"id":"n","raw_json":"{}","status\") VALUES (1,1,1); --":1}}])",
       failed + "'orders' failed: table orders has no column named status\") VALUES (1,1,1); --"},
      {R"([{"table":"sqlite_master","values":{"id":"n"}}])", failed + "'sqlite_master' failed: no such table: sqlite_master"},
      {R"([{"table":"open_orders","values":{"id":"n","raw_json":"{}"}}])", failed + "'open_orders' failed: no such table: open_orders"},
  };
  for (const auto& c : cases) {
    auto r = commands::upsert_rows(db.db, writes_of(Json::parse(c.writes)));
    ASSERT_FALSE(r) << c.writes;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(all_orders(), before) << c.writes;
    // A nonzero result means that no transaction is open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(db.db)) << "transaction left open after " << c.writes;
  }
  EXPECT_EQ(db.rows("SELECT count(*) AS n FROM inventoryStock"), Json::parse(R"([{"n":0}])"));
}

// The second connection holds the write lock throughout the batch, so BEGIN IMMEDIATE fails before
// any write is tried. The other writer can still commit its row afterwards.
TEST_F(Batch, ALockedDatabaseFailsTheBatchAndKeepsTheOtherWritersRows) {
  Db other(dir.path / "cafe_local.db");
  // SQLite retries for about 50 ms before it reports the lock, which keeps the wait short.
  sqlite3_busy_timeout(db.db, 50);
  other.exec("BEGIN IMMEDIATE; INSERT INTO orders (id, raw_json) VALUES ('theirs', '{}')");
  auto r = commands::upsert_rows(db.db, writes_of(Json::parse(R"([{"table":"orders","values":{"id":"mine","raw_json":"{}"}}])")));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("locked"), std::string::npos) << r.error();
  other.exec("COMMIT");
  EXPECT_EQ(db.rows("SELECT id FROM orders"), Json::parse(R"([{"id":"theirs"}])"));
}

// The same contention with a long timeout: BEGIN IMMEDIATE keeps retrying until the other writer
// commits, and then both rows are stored.
TEST_F(Batch, ABatchWaitsForAnotherWritersCommitInsteadOfFailing) {
  db.exec("PRAGMA journal_mode=WAL");
  sqlite3_busy_timeout(db.db, 20000);
  Db other(dir.path / "cafe_local.db");
  other.exec("BEGIN IMMEDIATE; INSERT INTO orders (id, raw_json) VALUES ('theirs', '{}')");
  // Runs on a second thread because the call blocks while the lock is held. The main thread leaves
  // db alone until get() returns, so the connection is not used from two threads at once.
  auto batch = std::async(std::launch::async, [&] {
    return commands::upsert_rows(db.db, writes_of(Json::parse(R"([{"table":"orders","values":{"id":"mine","raw_json":"{}"}}])")));
  });
  // Long enough for the batch to be waiting on the lock when the other writer commits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  other.exec("COMMIT");
  auto r = batch.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(db.rows("SELECT id FROM orders ORDER BY id"), Json::parse(R"([{"id":"mine"},{"id":"theirs"}])"));
}

namespace {

// Turns the reply callback into something a test can wait for. It works once, since a promise
// takes a single value, and it must outlive the callback, which captures this.
struct Reply {
  std::promise<shell::Result<Json>> promise;
  shell::Reply fn() {
    return [this](shell::Result<Json> r) { promise.set_value(std::move(r)); };
  }
  shell::Result<Json> get() {
    auto f = promise.get_future();
    // The limit turns a lost reply into a failed result instead of a hanging test run.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return shell::err("timed out");
    return f.get();
  }
};

}  // namespace

// Takes the command through its outcomes in turn: unknown database, malformed argument, failing
// write, success and closed pool. Each step has its own Reply because one cannot be used twice.
TEST(AtomicUpsertCommand, RunsOnThePoolOfTheLoadedDatabase) {
  TempDir dir;
  const auto file = dir.path / "cafe_local.db";
  auto pool = shell::sql::Pool::open(file, 2);
  ASSERT_TRUE(pool) << pool.error();
  ASSERT_TRUE((*pool)->execute(kSchema, Json::array()));
  auto dbs = std::make_shared<shell::sql::DbInstances>();
  // The key is the full name, prefix included, that the command is later called with.
  dbs->put("sqlite:cafe_local.db", *pool);

  {
    Reply reply;
    commands::atomic_upsert_rows(dbs, "sqlite:other.db", Json::array(), reply.fn());
    auto r = reply.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "db 'sqlite:other.db' is not loaded");
  }
  {
    Reply reply;
    commands::atomic_upsert_rows(dbs, "sqlite:cafe_local.db", Json::parse(R"([{"table":"orders"}])"), reply.fn());
    EXPECT_EQ(reply.get().error(), "invalid args `writes` for command `atomic_upsert_rows`: missing field `values`");
  }
  {
    Reply reply;
    // The pair form comes first and names a missing table, so the valid orders write after it is
    // not reached.
    commands::atomic_upsert_rows(
        dbs, "sqlite:cafe_local.db",
        Json::parse(R"([["payments",{"id":"p"}],{"table":"orders","values":{"id":"o","raw_json":"{}"}}])"), reply.fn());
    auto r = reply.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "atomic_upsert_rows: write on table 'payments' failed: no such table: payments");
  }
  {
    Reply reply;
    commands::atomic_upsert_rows(dbs, "sqlite:cafe_local.db",
                                 Json::parse(R"([{"table":"orders","values":{"id":"o","raw_json":"{}","synced":0}}])"),
                                 reply.fn());
    auto r = reply.get();
    ASSERT_TRUE(r) << r.error();
    // Success carries no data, only JSON null.
    EXPECT_TRUE(r->is_null());
  }
  // The bridge's own statements see the row, on whichever pooled connection they run.
  auto seen = (*pool)->select("SELECT id, synced FROM orders", Json::array());
  ASSERT_TRUE(seen) << seen.error();
  // Exactly one row, which also shows that the failed batch before it stored nothing.
  EXPECT_EQ(*seen, Json::parse(R"([{"id":"o","synced":0}])"));
  // A closed database answers instead of leaving the caller waiting.
  (*pool)->close();
  Reply reply;
  commands::atomic_upsert_rows(dbs, "sqlite:cafe_local.db", Json::array(), reply.fn());
  EXPECT_EQ(reply.get().error(), "db 'sqlite:cafe_local.db' is not loaded");
}

// ---- A batch cut short by SIGKILL -------------------------------------------------------------

namespace {

// Half of it, 10000, is where the held kill strikes; the full count marks the moment after the
// last write and before COMMIT.
constexpr std::size_t kKillRows = 20000;

// Each row carries over 300 bytes in raw_json, so 20000 rows make more than 6 MB of text in one
// transaction. The ids are distinct, so the row count equals n once the batch is committed.
Json big_batch(std::size_t n) {
  Json list = Json::array();
  const std::string padding(300, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "order-" + std::to_string(i);
    list.push_back({{"table", "orders"},
                    {"values",
                     {{"id", id}, {"status", "pending"}, {"synced", 0}, {"raw_json", Json({{"id", id}, {"note", padding}}).dump()}}}});
  }
  return list;
}

// Polls every 5 ms until the file appears, the child ends or the limit passes.
bool wait_for_file(const fs::path& p, pid_t child, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return true;
    int status = 0;
    // If the child has ended, this call reaps it. The file is checked once more because it may
    // have appeared between the first check and the exit.
    if (::waitpid(child, &status, WNOHANG) == child) return fs::exists(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The -1 stands for a count that has not been read, so it cannot be mistaken for an empty table.
struct KillOutcome {
  long long rows = -1;
  std::string integrity;
};

// Runs the child half of this binary on a fresh database, kills it once it has written
// `mark_after` rows (while it waits there when `hold` is set), and reopens the file.
KillOutcome kill_mid_batch(std::size_t mark_after, bool hold) {
  TempDir dir;
  const auto file = dir.path / "cafe_local.db";
  const auto mark = dir.path / "mark";
  {
    // The inner block closes this connection before the child starts, so the parent has no handle
    // on the database while the child writes. WAL mode is stored in the file and applies to the
    // child too.
    Db db(file);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec(kSchema);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TILL_KILL_CHILD_DB=" + file.string());
  env.push_back("TILL_KILL_CHILD_MARK=" + mark.string());
  env.push_back("TILL_KILL_CHILD_AFTER=" + std::to_string(mark_after));
  env.push_back(std::string("TILL_KILL_CHILD_HOLD=") + (hold ? "1" : "0"));
  // The pointers are taken only after env is complete, because a further push_back could move the
  // strings. env must stay alive until the spawn, and the array has to end with a null.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link leads to the running test binary, so the child is the same program, with the filter
  // limiting it to its own half. The path makes this Linux-only.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string name = "commands_kill_child", filter = "--gtest_filter=KillChild.WritesABigBatch";
  char* argv[] = {name.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output away, so that its test report does not mix with the
  // parent's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int rc = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  // Only records a failure and carries on, so the kill and the wait below still happen if the mark
  // does not appear.
  EXPECT_TRUE(wait_for_file(mark, child, std::chrono::seconds(120))) << "the child never reached its mark";
  ::kill(child, SIGKILL);
  // kill only sends the signal. Waiting until the process is gone means its file locks are
  // released before the database is opened again.
  int status = 0;
  ::waitpid(child, &status, 0);
  KillOutcome out;
  // The first access after the kill makes SQLite recover from the write-ahead log, which ignores
  // changes that have no commit record.
  Db db(file);
  auto n = db.rows("SELECT count(*) AS n FROM orders");
  out.rows = n.at(0).at("n").get<long long>();
  out.integrity = db.rows("PRAGMA integrity_check").at(0).at("integrity_check").get<std::string>();
  return out;
}

}  // namespace

// The child half: only runs when the parent test started this binary for it.
TEST(KillChild, WritesABigBatch) {
  // In an ordinary run the variable is unset and the test is skipped. The parent sets it together
  // with the other three, which are read without a check.
  const char* file = std::getenv("TILL_KILL_CHILD_DB");
  if (!file) GTEST_SKIP() << "runs only as the child of the SIGKILL tests";
  const fs::path mark = std::getenv("TILL_KILL_CHILD_MARK");
  const std::size_t after = std::stoul(std::getenv("TILL_KILL_CHILD_AFTER"));
  const bool hold = std::string(std::getenv("TILL_KILL_CHILD_HOLD")) == "1";
  auto pool = shell::sql::Pool::open(file, 1);
  ASSERT_TRUE(pool) << pool.error();
  // The list is built and parsed before the job starts, so the connection's worker has only the
  // batch to do.
  auto writes = writes_of(big_batch(kKillRows));
  std::promise<void> done;
  (*pool)->run([&](sqlite3* conn) {
    auto r = commands::upsert_rows(conn, writes, [&](std::size_t n) {
      // n counts from 0, so a mark after 10000 rows fires at n = 9999.
      if (n + 1 != after) return;
      // The temporary stream closes at the end of this statement, so the mark exists before a held
      // child begins to pause.
      std::ofstream(mark) << "at " << n;
      while (hold) ::pause();  // the parent kills us here, inside the open transaction
    });
    if (r) std::ofstream(mark.string() + ".done") << "committed";
    done.set_value();
  });
  // Keeps the captured locals alive until the worker is finished with them. The child then pauses
  // until the parent's signal ends it.
  done.get_future().wait();
  ::pause();
}

// The child is held after 10000 of 20000 writes, so the kill is certain to land inside the open
// transaction and the only right count is 0.
TEST(KilledBatch, AProcessKilledInsideTheTransactionLeavesNoRow) {
  auto out = kill_mid_batch(kKillRows / 2, true);
  EXPECT_EQ(out.rows, 0);
  EXPECT_EQ(out.integrity, "ok");
}

// Without the hold the child runs on while the parent notices the mark, so the kill may land
// before, during or after the commit. Both 0 and 20000 are therefore accepted, and anything
// between means a batch was split.
TEST(KilledBatch, AProcessKilledAtAnyMomentLeavesAllRowsOrNone) {
  for (std::size_t at : {std::size_t(1), kKillRows - 1, kKillRows}) {
    auto out = kill_mid_batch(at, false);
    EXPECT_TRUE(out.rows == 0 || out.rows == static_cast<long long>(kKillRows)) << "killed after row " << at << ": " << out.rows;
    EXPECT_EQ(out.integrity, "ok");
  }
}

// ---- Device information -----------------------------------------------------------------------

TEST(DeviceInfo, NameFromTheEnvironmentThenTheHostNameFile) {
  // Checks the order of the sources: a valid variable wins, an invalid or unset one gives way to
  // the file, and a missing, blank or unreadable file gives null.
  TempDir dir;
  const auto host = dir.path / "hostname";
  std::ofstream(host) << "till-07\n";
  const auto blank = dir.path / "blank";
  std::ofstream(blank) << " \t\n";
  const auto missing = dir.path / "missing";
  struct Case {
    const char* env;
    fs::path file;
    Json expected;
  };
  // The empty variable gives null although the file holds a name, and " COUNTER-1 " keeps its
  // spaces because only file text is trimmed. The bytes ff fe are not UTF-8, so the file decides.
  // The last case passes a directory in place of a file.
  const std::vector<Case> cases = {
      {"", host, nullptr},
      {" COUNTER-1 ", host, " COUNTER-1 "},
      {"ካፌ", missing, "ካፌ"},
      {"\xff\xfe", host, "till-07"},
      {nullptr, host, "till-07"},
      {nullptr, blank, nullptr},
      {nullptr, missing, nullptr},
      {nullptr, dir.path, nullptr},
  };
  for (const auto& c : cases) {
    Json info = commands::device_info(c.env, c.file);
    EXPECT_EQ(info["computer_name"], c.expected) << (c.env ? c.env : "(unset)") << " " << c.file;
  }
  Json info = commands::device_info(nullptr, host);
  std::vector<std::string> keys;
  for (const auto& [k, _] : info.items()) keys.push_back(k);
  // The key list is compared whole, so an added or missing field fails the test.
  EXPECT_EQ(keys, (std::vector<std::string>{"arch", "computer_name", "os"}));
  EXPECT_EQ(info["os"], "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info["arch"], "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(info["arch"], "aarch64");
#endif
}
