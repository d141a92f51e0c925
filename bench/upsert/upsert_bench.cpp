// atomic_upsert_rows through the real command path (dispatcher, runtime task, the sql plugin's
// pool), side by side with the sqlite3 command-line tool doing the same upserts in one
// transaction per batch on the same kind of file (WAL, full sync).
//
//   till_upsert_bench [sqlite3-binary]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins.hpp"

// Passed to posix_spawnp, so the sqlite3 child gets this process's environment.
extern char** environ;
std::span<const shell::Asset> till_embedded_assets();

namespace fs = std::filesystem;
using shell::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Run on both sides, so the command and the CLI maintain the same tables and indexes. The primary
// key on id is also what the ON CONFLICT("id") clause needs.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS orders (id TEXT PRIMARY KEY NOT NULL, waiter_id TEXT, created_by_id TEXT, "
    "organization_id TEXT, status TEXT, synced INTEGER, created_at TEXT, is_printed INTEGER, raw_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS orders_synced_idx ON orders (synced);"
    "CREATE INDEX IF NOT EXISTS orders_status_idx ON orders (status);"
    "CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY NOT NULL, order_id TEXT, status TEXT, synced INTEGER, "
    "raw_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS payments_order_id_idx ON payments (order_id);";

struct Row {
  std::string table;
  Json values;  // keys in the order the UI sends them
};

// raw_json holds the whole order as text inside the row. call_text therefore escapes it a second
// time when it dumps the message, a cost the command side pays again when parsing.
Row order_row(const std::string& id) {
  Json raw = {{"id", id},
              {"status", "done"},
              {"payment_status", "paid"},
              {"waiter_id", "w-17"},
              {"created_at", "2026-03-05T08:30:00.000Z"},
              {"total_amount", 450.5},
              {"items", Json::array({{{"menu_item_id", "m-1"}, {"menu_item_name", "Special Kitfo"}, {"quantity", 2}, {"unit_price", 180}},
                                     {{"menu_item_id", "m-9"}, {"menu_item_name", "Macchiato"}, {"quantity", 3}, {"unit_price", 30.25}}})},
              {"peer_v", 1781153402801},
              {"peer_uploaded", false}};
  return {"orders",
          {{"id", id}, {"status", "done"}, {"waiter_id", "w-17"}, {"created_at", "2026-03-05T08:30:00.000Z"},
           {"is_printed", 1}, {"synced", 0}, {"raw_json", raw.dump()}}};
}

Row payment_row(const std::string& id, const std::string& order) {
  Json raw = {{"id", id}, {"order_id", order}, {"status", "paid"}, {"method", "cash"}, {"amount", 450.5}, {"peer_v", 1781153402802}};
  return {"payments", {{"id", id}, {"order_id", order}, {"status", "paid"}, {"synced", 0}, {"raw_json", raw.dump()}}};
}

// Ids are built from tag, batch and index, and main uses a new tag for each scenario and round. No
// id repeats, so the upserts insert new rows rather than update old ones.
std::vector<std::vector<Row>> make_batches(const std::string& tag, std::size_t size, std::size_t count) {
  std::vector<std::vector<Row>> out(count);
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t i = 0; i < size; ++i) {
      std::string n = tag + "-" + std::to_string(b) + "-" + std::to_string(i);
      // A pair is a payment and the order it pays.
      if (size == 2 && i == 0) out[b].push_back(payment_row("pay-" + n, "ord-" + tag + "-" + std::to_string(b) + "-1"));
      else out[b].push_back(order_row("ord-" + n));
    }
  }
  return out;
}

// The text the page sends for one call.
std::string call_text(const std::vector<Row>& batch) {
  Json writes = Json::array();
  for (const auto& r : batch) writes.push_back({{"table", r.table}, {"values", r.values}});
  // The db name must be the one main loads, or the command would address another database.
  return Json({{"db", "sqlite:bench.db"}, {"writes", writes}}).dump();
}

// Turns a JSON value into SQL text. Booleans become 1 or 0, a quote inside a string is doubled, so
// O'Brien becomes 'O''Brien', and arrays or objects are stored as their JSON text.
std::string sql_literal(const Json& v) {
  if (v.is_null()) return "NULL";
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number()) return v.dump();
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The same statement the command runs, with the values written in.
std::string cli_statement(const Row& r) {
  std::vector<std::string> cols;
  for (const auto& [k, _] : r.values.items()) cols.push_back(k);
  // Makes the column order independent of the key order; a payment gives id, order_id, raw_json,
  // status, synced.
  std::sort(cols.begin(), cols.end());
  std::string names, values, sets;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) {
      names += ", ";
      values += ", ";
    }
    names += "\"" + cols[i] + "\"";
    values += sql_literal(r.values[cols[i]]);
    // id is the conflict key and is left out of the update. The comma depends on sets being empty
    // rather than on i, because id sorts first for payments and testing i would leave a leading
    // comma.
    if (cols[i] != "id") sets += std::string(sets.empty() ? "" : ", ") + "\"" + cols[i] + "\" = excluded.\"" + cols[i] + "\"";
  }
  return "INSERT INTO \"" + r.table + "\" (" + names + ") VALUES (" + values + ") ON CONFLICT(\"id\") DO UPDATE SET " + sets + ";\n";
}

// Returns the wall time from spawn to exit, process start included; cli_seconds subtracts that
// part. Throws if the tool cannot be started or does not exit with 0.
double run_cli(const std::string& sqlite3, const fs::path& file, const fs::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The script becomes the child's standard input and its output is discarded, so printing costs
  // nothing on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, hence the local copies, which live until the child has
  // ended. With -bail the tool stops at the first SQL error and exits non-zero, so a broken script
  // is not timed as a good run.
  std::string bin = sqlite3, bail = "-bail", path = file.string();
  char* argv[] = {bin.data(), bail.data(), path.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, bin.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("cannot run " + bin);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(bin + " failed on " + script.string());
  return secs;
}

// WAL mode stays with the file, but synchronous and busy_timeout belong to the connection, so each
// script must begin with these lines.
const char* kPragmas = "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = FULL;\nPRAGMA busy_timeout = 5000;\n";

// Seconds the CLI spends on the batches: the run minus a run that only opens the file.
double cli_seconds(const std::string& sqlite3, const fs::path& dir, const std::string& tag,
                   const std::vector<std::vector<Row>>& batches) {
  // The tag differs for each round, so each call starts from a new, empty database.
  const fs::path file = dir / ("cli-" + tag + ".db");
  const fs::path setup = dir / ("cli-" + tag + "-setup.sql"), work = dir / ("cli-" + tag + ".sql"), idle = dir / "idle.sql";
  std::ofstream(setup) << kPragmas << kSchema << "\n";
  std::ofstream(idle) << kPragmas << "SELECT count(*) FROM orders;\n";
  {
    // The enclosing block closes the stream, which flushes the script to disk before sqlite3 reads
    // it.
    std::ofstream w(work);
    w << kPragmas;
    for (const auto& batch : batches) {
      w << "BEGIN;\n";
      for (const auto& r : batch) w << cli_statement(r);
      w << "COMMIT;\n";
    }
    w << "SELECT count(*) FROM orders;\n";
  }
  run_cli(sqlite3, file, setup);
  // The quickest of three idle runs is the base: a work run of 0.250 s and a base of 0.010 s give
  // 0.240 s. The floor of 1e-9 keeps noise from producing zero or a negative time, which main
  // divides by.
  double base = 1e9;
  for (int i = 0; i < 3; ++i) base = std::min(base, run_cli(sqlite3, file, idle));
  return std::max(1e-9, run_cli(sqlite3, file, work) - base);
}

// Makes the asynchronous command path blocking: the reply fills a promise and this thread waits
// for it. An error reply becomes an exception, which main catches.
Json dispatch(shell::Dispatcher& d, const std::string& cmd, Json args) {
  auto promise = std::make_shared<std::promise<shell::Result<Json>>>();
  auto future = promise->get_future();
  shell::Invoke call;
  call.cmd = cmd;
  call.args = std::move(args);
  // The lambda shares ownership of the promise, so it still exists while set_value finishes, even
  // if the waiting thread has already woken and left.
  call.reply = [promise](shell::Result<Json> r) { promise->set_value(std::move(r)); };
  d.dispatch(std::move(call));
  auto r = future.get();
  if (!r) throw std::runtime_error(cmd + ": " + r.error());
  return *r;
}

// Takes a copy, so the caller's list keeps its order. Rounds to the nearest rank: of 900 values
// p50 is v[450] and p99 is v[890]. The list must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sqlite3 = argc > 1 ? argv[1] : "sqlite3";
  std::string tmpl = (fs::temp_directory_path() / "till-upsert-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name only after this
  // call.
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  // Set before the context is generated and the sql plugin is set up, so that code reading it from
  // there on gets the temporary directory.
  setenv("TILL_CONFIG_DIR", dir.c_str(), 1);
  int rc = 0;
  try {
    auto ctx = app::generate_context({till_embedded_assets(), {}});
    if (!ctx) throw std::runtime_error(ctx.error());
    shell::App app(std::move(ctx).value());
    app.add_plugin(shell::sql_plugin());
    if (auto s = app.plugin("sql")->setup(app); !s) throw std::runtime_error(s.error());
    shell::Dispatcher d(app);
    d.set_invoke_handler(app::invoke_handler);
    // The database is loaded first, then given its tables; the upserts that follow need both.
    dispatch(d, "plugin:sql|load", {{"db", "sqlite:bench.db"}});
    dispatch(d, "plugin:sql|execute", {{"db", "sqlite:bench.db"}, {"query", kSchema}, {"values", Json::array()}});

    struct Scenario {
      std::string tag;
      std::size_t size, count;
    };
    // Small batches are bound by the commit's fsync, which varies from run to run: each side
    // runs three rounds, alternating, and its best round counts.
    const std::vector<Scenario> scenarios = {{"one", 1, 300}, {"pair", 2, 300}, {"large", 10000, 2}};
    constexpr int kRounds = 3;
    std::printf("%-14s %10s %16s %16s %8s\n", "batch (rows)", "batches", "command rows/s", "sqlite3 rows/s", "ratio");
    std::vector<double> pair_latency;
    for (const auto& s : scenarios) {
      double ours = 1e9, cli = 1e9;
      for (int round = 0; round < kRounds; ++round) {
        const std::string tag = s.tag + std::to_string(round);
        auto batches = make_batches(tag, s.size, s.count);
        // Rows and message texts are built before the clock starts, so only parsing and the
        // command itself are timed.
        std::vector<std::string> texts;
        for (const auto& b : batches) texts.push_back(call_text(b));
        std::vector<double> latency;
        auto start = Clock::now();
        for (const auto& text : texts) {
          auto t0 = Clock::now();
          Json args = Json::parse(text);  // as the transport reads the page's message
          dispatch(d, "atomic_upsert_rows", std::move(args));
          latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
        cli = std::min(cli, cli_seconds(sqlite3, dir, tag, batches));
        // Pools the pair latencies of all three rounds, 900 calls in total, whereas the throughput
        // figures use the best round alone.
        if (s.size == 2) pair_latency.insert(pair_latency.end(), latency.begin(), latency.end());
      }
      double rows = double(s.size * s.count);
      // The row count cancels out, so the ratio is simply CLI time over command time: 0.3 s
      // against 0.2 s prints 1.50, and a value above 1 means the command was faster.
      std::printf("%-14zu %10zu %16.0f %16.0f %8.2f\n", s.size, s.count, rows / ours, rows / cli, cli / ours);
    }
    // The CLI writes to files of its own, so this counts only the command's rows: 900 from the
    // single batches, 900 from the pairs and 60,000 from the large ones, 61,800 in all.
    auto n = dispatch(d, "plugin:sql|select", {{"db", "sqlite:bench.db"}, {"query", "SELECT count(*) AS n FROM orders"}, {"values", Json::array()}});
    std::printf("2-row batch (payment + order) latency: p50 %.3f ms, p99 %.3f ms (%zu calls)\n", percentile(pair_latency, 0.50),
                percentile(pair_latency, 0.99), pair_latency.size());
    std::printf("orders stored through the command: %s\n", n[0]["n"].dump().c_str());
    app.runtime().shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "upsert bench failed: %s\n", e.what());
    rc = 1;
  }
  // Runs after the try block has destroyed the app, on success and on failure, so the directory is
  // not removed beneath it. The error_code form reports a failed removal without throwing, and rc
  // stays as it was.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
