// The sql plugin against real database files in a temporary configuration directory.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "shell/sql.hpp"

namespace fs = std::filesystem;
using shell::Json;
using shell::Result;
using ::testing::HasSubstr;

namespace {

// Upper limit for waits that normally end much sooner; a hang becomes a failed check instead of a
// stuck run.
constexpr auto patience = std::chrono::seconds(60);

fs::path make_temp_dir() {
  // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "till-sql-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Removes the folder at the end of the scope; the error_code overload keeps a failed removal from
// throwing.
struct TempDir {
  fs::path path = make_temp_dir();
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Gives 0 for a missing path, which matches none of the modes the tests expect.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Gives each test its own app, plugin and configuration folder, and sends commands through
// Plugin::handle. The helpers build on each other: send starts a command, call waits for the
// answer, ok and fails check the outcome, and exec and rows fill in the database name that load
// stored in db_. So load has to come before exec and rows.
class SqlPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::log::set_level(spdlog::level::off);
    tmp_ = make_temp_dir();
    // Just a path with nothing there yet; one test checks that the first load creates the folder.
    config_ = tmp_ / "config";
    ::setenv("TILL_CONFIG_DIR", config_.c_str(), 1);
    app_ = std::make_unique<shell::App>(shell::Context{});
    plugin_ = shell::sql_plugin();
    ASSERT_EQ(plugin_->name(), "sql");
    ASSERT_TRUE(plugin_->setup(*app_).ok());
    dbs_ = app_->state().get<shell::sql::DbInstances>();
    ASSERT_TRUE(dbs_);
  }

  void TearDown() override {
    dbs_.reset();
    plugin_.reset();
    app_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // Sends one command the way the dispatcher does; the answer arrives on some other thread.
  std::future<Result<Json>> send(const std::string& cmd, Json args) {
    // The plugin copies reply into its job, which can outlive call. A promise cannot be copied, so
    // the copies share this one.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    shell::Invoke call;
    call.cmd = cmd;
    call.args = std::move(args);
    call.reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
    // handle returns true for a refused command too; the refusal itself arrives through reply.
    EXPECT_TRUE(plugin_->handle(*app_, call)) << cmd;
    return answer;
  }

  Result<Json> call(const std::string& cmd, Json args) {
    auto answer = send(cmd, std::move(args));
    if (answer.wait_for(patience) != std::future_status::ready) return shell::err("no reply to " + cmd);
    return answer.get();
  }

  // After a failed check this yields a null Json, so the test can go on and report more.
  Json ok(const std::string& cmd, Json args) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << " " << args.dump() << ": " << r.error();
    return r.ok() ? *r : Json();
  }

  std::string fails(const std::string& cmd, Json args) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok()) << cmd << " " << args.dump() << " resolved " << (r.ok() ? r->dump() : "");
    return r.ok() ? std::string() : r.error();
  }

  Json exec(const std::string& query, Json values = Json::array()) {
    return ok("execute", {{"db", db_}, {"query", query}, {"values", values}});
  }
  Json rows(const std::string& query, Json values = Json::array()) {
    return ok("select", {{"db", db_}, {"query", query}, {"values", values}});
  }

  void load(const std::string& db) {
    db_ = db;
    ASSERT_EQ(ok("load", {{"db", db}}), Json(db));
  }

  fs::path tmp_, config_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::Plugin> plugin_;
  std::shared_ptr<shell::sql::DbInstances> dbs_;
  std::string db_;
};

// Inserts each value into a new row, then reads back the value and the storage class SQLite gave
// it. The TEXT column turns 12 into "12", while the other one shows what bind_one chose.
TEST_F(SqlPluginTest, BindsValuesByTheirJsonType) {
  load("sqlite:bind.db");
  // `any` has no declared type, so it keeps the storage class the binding chose.
  exec("CREATE TABLE t(k INTEGER PRIMARY KEY, txt TEXT, any)");
  struct Case {
    Json value;
    std::string column;
    Json expect;
    std::string type;
  };
  // The edges of the 64-bit range: both signed limits stay integers, while 18446744073709551615
  // lies above the signed maximum and comes back as a double.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {12, "txt", "12", "text"},
      {-7, "txt", "-7", "text"},
      {12, "any", 12, "integer"},
      {12.5, "any", 12.5, "real"},
      {12.5, "txt", "12.5", "text"},
      {true, "any", "true", "text"},
      {false, "txt", "false", "text"},
      {Json::array({1, 2}), "any", "[1,2]", "text"},
      {Json{{"a", 1}}, "any", "{\"a\":1}", "text"},
      {Json{{"b", Json::array({1, nullptr})}, {"a", "x"}}, "any", "{\"b\":[1,null],\"a\":\"x\"}", "text"},
      {nullptr, "txt", nullptr, "null"},
      {big, "any", big, "integer"},
      {small, "any", small, "integer"},
      {huge, "any", static_cast<double>(huge), "real"},
      {"h\u00e9llo", "any", "h\u00e9llo", "text"},
      {"", "txt", "", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " into " + c.column);
    auto done = exec("INSERT INTO t(" + c.column + ") VALUES (?)", Json::array({c.value}));
    ASSERT_TRUE(done.is_array() && done.size() == 2);
    EXPECT_EQ(done[0], 1);
    // done[1] is the last insert rowid, and k, as an INTEGER PRIMARY KEY, is the rowid, so this
    // picks the row just inserted.
    auto got = rows("SELECT " + c.column + " AS v, typeof(" + c.column + ") AS type FROM t WHERE k = ?",
                    Json::array({done[1]}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["v"], c.expect);
    EXPECT_EQ(got[0]["type"], c.type);
  }

  // Which value each parameter takes.
  struct Params {
    std::string query;
    std::optional<Json> values;  // none: no "values" key at all
    std::string expect;
  };
  // Where ?, ? and $3 get the single value "x", indexes 2 and 3 lie past the list and become NULL.
  // The last entry shows that a surplus value is ignored.
  const std::vector<Params> params = {
      {"SELECT ? AS a, ? AS b", Json::array({"x", "y"}), R"({"a":"x","b":"y"})"},
      {"SELECT $2 AS a, $1 AS b", Json::array({"x", "y"}), R"({"a":"y","b":"x"})"},
      {"SELECT ?3 AS a", Json::array({"x", "y", "z"}), R"({"a":"z"})"},
      {"SELECT ?2 AS a, ?1 AS b, ?2 AS c", Json::array({"x", "y"}), R"({"a":"y","b":"x","c":"y"})"},
      {"SELECT $1 AS a, $1 AS b", Json::array({"x"}), R"({"a":"x","b":"x"})"},
      {"SELECT :2 AS a, @1 AS b", Json::array({"x", "y"}), R"({"a":"y","b":"x"})"},
      {"SELECT ? AS a, ? AS b, $3 AS c", Json::array({"x"}), R"({"a":"x","b":null,"c":null})"},
      {"SELECT ? AS a", std::nullopt, R"({"a":null})"},
      {"SELECT ? AS a", Json(nullptr), R"({"a":null})"},
      {"SELECT 1 AS a", Json::array({"unused"}), R"({"a":1})"},
  };
  for (const auto& p : params) {
    SCOPED_TRACE(p.query);
    Json args = {{"db", db_}, {"query", p.query}};
    // nullopt leaves the key out, so a missing list and an explicit null are tested apart.
    if (p.values) args["values"] = *p.values;
    auto got = ok("select", args);
    ASSERT_EQ(got.size(), 1u);
    // Comparing the dumped text also checks the order of the keys.
    EXPECT_EQ(got[0].dump(), p.expect);
  }

  // values that are not a list are refused with the shell's text, for both commands.
  EXPECT_EQ(fails("select", {{"db", db_}, {"query", "SELECT ?"}, {"values", "x"}}),
            shell::invalid_args("values", "select", "invalid type: string \"x\", expected a sequence"));
  EXPECT_EQ(fails("execute", {{"db", db_}, {"query", "SELECT ?"}, {"values", {{"a", 1}}}}),
            shell::invalid_args("values", "execute", "invalid type: a map, expected a sequence"));
  EXPECT_EQ(fails("execute", {{"db", db_}, {"values", Json::array()}}),
            shell::invalid_args("query", "execute", "command execute missing required key query"));
}

TEST_F(SqlPluginTest, SelectGivesRowObjectsInColumnOrder) {
  load("sqlite:rows.db");
  // The names c, a, b are in no sorted order, so the order of the keys has to come from the query.
  EXPECT_EQ(rows("SELECT 3 AS c, 1 AS a, 2 AS b").dump(), R"([{"c":3,"a":1,"b":2}])");
  exec("CREATE TABLE m(z INTEGER, y REAL, x TEXT, w BLOB, v)");
  // The second row checks that an empty text and an empty blob come back as "" and [], distinct
  // from NULL.
  exec("INSERT INTO m VALUES (1, 2.5, 'three', x'00ff10', NULL), (-4, 3.0, '', x'', NULL)");
  // 3.0 printing as "3.0" shows REAL stays a floating-point number.
  EXPECT_EQ(rows("SELECT * FROM m ORDER BY rowid").dump(),
            R"([{"z":1,"y":2.5,"x":"three","w":[0,255,16],"v":null},{"z":-4,"y":3.0,"x":"","w":[],"v":null}])");
  EXPECT_EQ(rows("SELECT w, z FROM m WHERE z = ?", Json::array({1})).dump(), R"([{"w":[0,255,16],"z":1}])");
  EXPECT_EQ(rows("SELECT * FROM m WHERE 0"), Json::array());
}

// Each failing query is followed by an insert that must succeed, so a connection left with an open
// transaction or a held lock would show up. The error messages are compared whole.
TEST_F(SqlPluginTest, ErrorsPassThroughUnchangedAndThePoolStaysUsable) {
  load("sqlite:errors.db");
  exec("CREATE TABLE u(id INTEGER PRIMARY KEY)");
  exec("INSERT INTO u(id) VALUES (1)");
  struct Case {
    std::string cmd, query, error;
  };
  const std::vector<Case> cases = {
      {"select", "SELECT * FROM nope", "no such table: nope"},
      {"execute", "INSERT INTO nope VALUES (1)", "no such table: nope"},
      {"execute", "SELEC 1", "near \"SELEC\": syntax error"},
      {"select", "SELECT 1; SELECT * FROM nope", "no such table: nope"},
      {"execute", "INSERT INTO u(id) VALUES (1)", "UNIQUE constraint failed: u.id"},
      // Fails inside a transaction: it must not keep that connection's write lock.
      {"execute", "BEGIN; INSERT INTO u(id) VALUES (2); INSERT INTO u(id) VALUES (1); COMMIT",
       "UNIQUE constraint failed: u.id"},
      {"execute", "BEGIN IMMEDIATE; INSERT INTO u(id) VALUES (3)",
       "the query left a transaction open, so it was rolled back: send BEGIN and COMMIT in one query"},
  };
  // Starts well above the ids 1 to 3 that the cases themselves use.
  int next = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Twice the pool size, so every connection meets the failure.
    for (int rep = 0; rep < 8; ++rep) {
      EXPECT_EQ(fails(c.cmd, {{"db", db_}, {"query", c.query}}), c.error);
      EXPECT_EQ(exec("INSERT INTO u(id) VALUES (?)", Json::array({next++}))[0], 1);
    }
  }
  // One row from the start plus 7 cases times 8 inserts make 57.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM u")[0]["n"], 1 + 8 * int(cases.size()));
  // Ids 2 and 3 were inserted inside transactions that run_whole rolled back.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM u WHERE id IN (2, 3)")[0]["n"], 0);
}

// In the first script the inserts give rows "a" and "b". The UPDATE then binds the same list
// afresh, $1 = "a" and $2 = "b", and turns "b" into "ba". That is 2 + 1 = 3 rows affected, with 2
// as the last rowid.
TEST_F(SqlPluginTest, RunsEveryStatementOfAScript) {
  load("sqlite:script.db");
  // Each statement binds its own parameters; blanks, comments and empty statements are skipped.
  EXPECT_EQ(exec("CREATE TABLE s(id INTEGER PRIMARY KEY, v TEXT);\n"
                 "INSERT INTO s(v) VALUES ($1), ($2);\n"
                 " ; ;\n -- a note\n"
                 "UPDATE s SET v = v || $1 WHERE v = $2;  \n",
                 Json::array({"a", "b"})),
            Json::array({3, 2}));
  // A statement that changes nothing does not count the previous change again.
  EXPECT_EQ(exec("INSERT INTO s(v) VALUES ('c'); CREATE TABLE s2(x); SELECT * FROM s"), Json::array({1, 3}));
  // From here just the row count is compared: the rowid depends on what that worker's connection
  // inserted before, and any worker may take the job.
  EXPECT_EQ(exec("UPDATE s SET v = 'z' WHERE id = 999")[0], 0);
  EXPECT_EQ(exec("   ;  ")[0], 0);
  EXPECT_EQ(exec("")[0], 0);
  // select answers with the rows of the last statement that yields a result.
  EXPECT_EQ(rows("INSERT INTO s(v) VALUES ('d'); SELECT v FROM s ORDER BY id; UPDATE s SET v = v").dump(),
            R"([{"v":"a"},{"v":"ba"},{"v":"c"},{"v":"d"}])");
  // Statements before a failing one have run (each in its own transaction); later ones do not.
  EXPECT_EQ(fails("execute", {{"db", db_},
                              {"query", "INSERT INTO s(v) VALUES ('e'); INSERT INTO nope VALUES (1); "
                                        "INSERT INTO s(v) VALUES ('f')"}}),
            "no such table: nope");
  // "e" was committed before the failing statement, while the loop ended before "f" was prepared.
  EXPECT_EQ(rows("SELECT group_concat(v, ',') AS v FROM (SELECT v FROM s ORDER BY id)")[0]["v"], "a,ba,c,d,e");
}

TEST_F(SqlPluginTest, LoadKeepsDatabasesInsideThePrivateConfigDirectory) {
  const mode_t old_mask = ::umask(0);  // the modes must not depend on the umask
  ASSERT_FALSE(fs::exists(config_));
  load("sqlite:till.db");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(mode_of(config_ / "till.db"), 0600u);
  // A write puts pages into the -wal file, so there is one whose mode can be checked.
  exec("CREATE TABLE k(v); INSERT INTO k VALUES (1)");
  EXPECT_EQ(mode_of(config_ / "till.db-wal"), 0600u);

  // Loading again answers with the same key and keeps the pool.
  auto pool = dbs_->get("sqlite:till.db");
  ASSERT_TRUE(pool);
  // The plugin passes no count to Pool::open, so this is the default.
  EXPECT_EQ(pool->size(), 4u);
  EXPECT_EQ(ok("load", {{"db", "sqlite:till.db"}}), "sqlite:till.db");
  // The same pointer, not just the same name: the second load was answered from DbInstances
  // without opening anything.
  EXPECT_EQ(dbs_->get("sqlite:till.db"), pool);

  EXPECT_EQ(ok("load", {{"db", "sqlite:sub/inner.db"}}), "sqlite:sub/inner.db");
  EXPECT_EQ(mode_of(config_ / "sub"), 0700u);
  EXPECT_EQ(mode_of(config_ / "sub" / "inner.db"), 0600u);

  struct Refused {
    std::string db, says;
  };
  // The last entry states its length, 20, because its text goes on past the NUL; without it the
  // string would end at "sqlite:x.db".
  const std::vector<Refused> refused = {
      {"mysql:x", "must begin with \"sqlite:\""},
      {"x.db", "must begin with \"sqlite:\""},
      {"sqlite:/etc/passwd", "is an absolute path"},
      {"sqlite:../x.db", "must not contain \"..\" path parts"},
      {"sqlite:a/../../x.db", "must not contain \"..\" path parts"},
      {"sqlite:..", "must not contain \"..\" path parts"},
      {"sqlite:", "database name is empty"},
      {"sqlite:sub/", "does not name a file"},
      {std::string("sqlite:x.db\0/../../y", 20), "must not contain NUL"},
  };
  // Counts the entries under the folder before and after, so a refused name that still created a
  // file or folder would show.
  const auto before = std::distance(fs::recursive_directory_iterator(tmp_), fs::recursive_directory_iterator());
  for (const auto& r : refused) {
    SCOPED_TRACE(Json(r.db).dump());
    EXPECT_THAT(fails("load", {{"db", r.db}}), HasSubstr(r.says));
    EXPECT_FALSE(dbs_->get(r.db));
  }
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp_), fs::recursive_directory_iterator()), before);
  EXPECT_FALSE(fs::exists(tmp_ / "x.db"));
  EXPECT_EQ(fails("load", Json::object()), shell::invalid_args("db", "load", "command load missing required key db"));

  for (const std::string cmd : {"execute", "select"})
    EXPECT_EQ(fails(cmd, {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}}), "db 'sqlite:other.db' is not loaded");

  // close one, then all; a closed pool answers jobs at once with no connection.
  EXPECT_EQ(ok("close", {{"db", "sqlite:till.db"}}), true);
  EXPECT_EQ(ok("close", {{"db", "sqlite:till.db"}}), false);
  EXPECT_TRUE(pool->closed());
  // On a closed pool, run calls the job in this thread before it returns, so a plain bool needs no
  // lock.
  bool ran_without_connection = false;
  pool->run([&](sqlite3* db) { ran_without_connection = db == nullptr; });
  EXPECT_TRUE(ran_without_connection);
  EXPECT_EQ(fails("execute", {{"db", "sqlite:till.db"}, {"query", "SELECT 1"}}), "db 'sqlite:till.db' is not loaded");
  EXPECT_EQ(ok("close", Json::object()), true);  // sub/inner.db was still open
  // An explicit null means all databases, like a missing key. None is left by now, so the answer
  // is false.
  EXPECT_EQ(ok("close", {{"db", nullptr}}), false);
  EXPECT_FALSE(dbs_->get("sqlite:sub/inner.db"));

  // Reloading finds what was written.
  load("sqlite:till.db");
  EXPECT_EQ(rows("SELECT v FROM k").dump(), R"([{"v":1}])");

  // For a command that is not its own, handle returns false and leaves reply uncalled.
  shell::Invoke other;
  other.cmd = "drop";
  other.reply = [](Result<Json>) {};
  EXPECT_FALSE(plugin_->handle(*app_, other));
}

// Reads the settings back from all four connections: synchronous and the busy time-out are set per
// connection, so a single select would prove them for one alone.
TEST_F(SqlPluginTest, EveryConnectionIsSetUpForDurability) {
  load("sqlite:pragmas.db");
  auto pool = dbs_->get(db_);
  ASSERT_TRUE(pool);
  const unsigned n = pool->size();
  ASSERT_EQ(n, 4u);

  // Each job waits until all n have started, so they can only be on n different connections.
  struct Seen {
    sqlite3* db;
    Json settings;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> seen;
  unsigned started = 0;
  for (unsigned i = 0; i < n; ++i) {
    pool->run([&](sqlite3* db) {
      Json all = Json::object();
      for (const std::string pragma : {"journal_mode", "synchronous", "busy_timeout", "foreign_keys"}) {
        auto r = shell::sql::select_on(db, "PRAGMA " + pragma, Json());
        // Takes the first column whatever its name, since SQLite calls the column of busy_timeout
        // "timeout".
        all[pragma] = r.ok() && r->size() == 1 ? r->at(0).begin().value() : Json("failed");
      }
      std::unique_lock lock(mutex);
      seen.push_back({db, all});
      ++started;
      cv.notify_all();
      // Waiting releases the mutex, which lets the other jobs record their connection too.
      cv.wait_for(lock, patience, [&] { return started >= n; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, patience, [&] { return seen.size() == n; }));
  }
  std::set<sqlite3*> connections;
  for (const auto& s : seen) {
    connections.insert(s.db);
    // 2 is SQLite's number for synchronous=FULL.
    EXPECT_EQ(s.settings.dump(), R"({"journal_mode":"wal","synchronous":2,"busy_timeout":5000,"foreign_keys":0})");
  }
  EXPECT_EQ(connections.size(), n);
}

// Eight threads send 50 inserts each to one pool, 400 in all. The primary key (thread, n) turns a
// repeated write into an error, and the final count reveals a lost one.
TEST_F(SqlPluginTest, ConcurrentWritesAllLand) {
  load("sqlite:busy.db");
  exec("CREATE TABLE c(thread INTEGER, n INTEGER, PRIMARY KEY (thread, n))");
  constexpr int threads = 8, each = 50;
  std::vector<std::thread> senders;
  std::mutex mutex;
  std::vector<std::string> problems;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      // All 50 are sent before the first answer is awaited, so inserts pile up in the queue
      // instead of going one by one.
      std::vector<std::future<Result<Json>>> answers;
      for (int i = 0; i < each; ++i)
        answers.push_back(
            send("execute", {{"db", db_}, {"query", "INSERT INTO c VALUES (?, ?)"}, {"values", Json::array({t, i})}}));
      for (auto& a : answers) {
        std::string problem;
        if (a.wait_for(patience) != std::future_status::ready)
          problem = "no reply";
        else if (auto r = a.get(); !r)
          problem = r.error();
        else if ((*r)[0] != 1)
          problem = "rows_affected " + r->dump();
        if (!problem.empty()) {
          std::lock_guard lock(mutex);
          problems.push_back(problem);
        }
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_THAT(problems, ::testing::IsEmpty());
  EXPECT_EQ(rows("SELECT count(*) AS n, count(DISTINCT thread) AS t FROM c"),
            Json::array({Json{{"n", threads * each}, {"t", threads}}}));
}

// Checks the wait inside SQLite. The first writer calls execute_on directly, so it holds SQLite's
// write lock but not the mutex from writer_lock. The second goes through run_whole, gets that
// mutex at once and then depends on the busy time-out until the first commits.
TEST_F(SqlPluginTest, AWriterWaitsForAnotherConnectionsTransaction) {
  load("sqlite:wait.db");
  exec("CREATE TABLE w(id INTEGER PRIMARY KEY, who TEXT)");
  auto pool = dbs_->get(db_);
  ASSERT_TRUE(pool);

  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::promise<std::string> held_result;
  auto held_done = held_result.get_future();
  pool->run([&](sqlite3* db) {
    std::string problem;
    // IMMEDIATE takes the write lock at BEGIN. execute_on does not roll back, so the transaction
    // stays open until the COMMIT further down in the same job.
    if (auto r = shell::sql::execute_on(db, "BEGIN IMMEDIATE; INSERT INTO w(who) VALUES ('first')", Json()); !r)
      problem = r.error();
    {
      std::unique_lock lock(mutex);
      holding = true;
      cv.notify_all();
      cv.wait_for(lock, patience, [&] { return release; });
    }
    if (auto r = shell::sql::execute_on(db, "COMMIT", Json()); !r) problem += r.error();
    held_result.set_value(problem);
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, patience, [&] { return holding; }));
  }
  // Another connection's write cannot finish while the lock is held; without a busy timeout it
  // would fail at once with "database is locked".
  auto second = send("execute", {{"db", db_}, {"query", "INSERT INTO w(who) VALUES ('second')"}});
  // 300 ms is far below the 5000 ms busy time-out, so the second insert must still be waiting, not
  // failed.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(held_done.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(held_done.get(), "");
  ASSERT_EQ(second.wait_for(patience), std::future_status::ready);
  auto r = second.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rows("SELECT who FROM w ORDER BY id").dump(), R"([{"who":"first"},{"who":"second"}])");
}

// A writer killed mid-write loses nothing it committed and leaves a sound file.
TEST(SqlDurability, KilledWriterKeepsCommittedRows) {
  shell::log::set_level(spdlog::level::off);
  const TempDir dir;
  // The "data" folder does not exist yet, so Pool::open has to create it as well.
  const fs::path file = dir.path / "data" / "crash.db";
  // The child sends a number once its transaction has committed, so what the parent reads is the
  // list of rows that must survive.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fork before this process opens anything, so the child starts from a clean slate.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The child leaves through _exit, which runs no destructors, so it does not delete the folder
    // the parent still needs. The exit codes 2 to 5 tell which step failed.
    auto pool = shell::sql::Pool::open(file);
    if (!pool) ::_exit(2);
    if (!(*pool)->execute("CREATE TABLE k(n INTEGER, half INTEGER, pad TEXT)", Json())) ::_exit(3);
    // Two such rows make about 6000 bytes per transaction, so 1500 transactions write some 9 MB.
    const std::string pad(3000, 'p');
    for (std::int64_t i = 0;; ++i) {
      // Both rows of an n belong to one transaction, so an n with a single row afterwards would
      // mean a transaction applied by half.
      auto r = (*pool)->execute(
          "BEGIN; INSERT INTO k VALUES (?1, 0, ?2); INSERT INTO k VALUES (?1, 1, ?2); COMMIT",
          Json::array({i, pad}));
      if (!r) ::_exit(4);
      if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(5);
    }
  }
  ::close(fds[1]);
  // Let it commit a good number of transactions (and pass a checkpoint or two), then kill it.
  std::int64_t last = -1, n = 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (last < 1500 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The limit of one second lets the loop look at the deadline again while the child is silent.
    if (::poll(&p, 1, 1000) <= 0) continue;
    // A short read means the child has exited and its end of the pipe is closed.
    if (::read(fds[0], &n, sizeof n) != sizeof n) break;
    last = n;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the child is gone its end of the pipe is closed, so the reads below stop after the last
  // number instead of blocking.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Whatever it reported before dying was committed too.
  while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);
  ASSERT_GE(last, 1500);

  // Opening the file again makes SQLite recover the committed transactions from the log.
  auto pool = shell::sql::Pool::open(file);
  ASSERT_TRUE(pool.ok()) << pool.error();
  auto check = (*pool)->select("PRAGMA integrity_check", Json());
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->dump(), R"([{"integrity_check":"ok"}])");
  // kept and top cover n up to last, while torn searches the whole table for an n that does not
  // have exactly two rows.
  auto counts = (*pool)->select(
      "SELECT count(DISTINCT n) AS kept, max(n) AS top, "
      "(SELECT count(*) FROM (SELECT n FROM k GROUP BY n HAVING count(*) != 2)) AS torn FROM k WHERE n <= ?1",
      Json::array({last}));
  ASSERT_TRUE(counts.ok()) << counts.error();
  // n counts from 0, so last = 1500 means 1501 different values.
  EXPECT_EQ((*counts)[0]["kept"], last + 1);
  EXPECT_EQ((*counts)[0]["top"], last);
  EXPECT_EQ((*counts)[0]["torn"], 0);
  auto after = (*pool)->select("SELECT count(*) AS c FROM k WHERE n > ?", Json::array({last}));
  ASSERT_TRUE(after.ok());
  EXPECT_LE((*after)[0]["c"].get<int>(), 2);  // at most the one transaction it had no time to report
  (*pool)->close();
}

}  // namespace
