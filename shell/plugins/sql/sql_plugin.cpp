// The "sql" plugin: the page's bridge to the pooled SQLite databases. Every statement runs on a
// pool worker and answers from there; opening and closing run on the blocking pool, so the
// calling thread never waits on the disk or on a lock.
#include <exception>

#include "jobs.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/sql.hpp"

namespace shell {
namespace {

// values: missing or null is no parameters; anything but a list is refused.
Result<Json> read_values(const Invoke& call) {
  if (call.args.is_object()) {
    auto it = call.args.find("values");
    if (it != call.args.end() && !it->is_null()) {
      if (!it->is_array())
        return err(invalid_args("values", call.cmd, "invalid type: " + args::describe(*it) + ", expected a sequence"));
      return *it;
    }
  }
  return Json::array();
}

class SqlPlugin : public Plugin {
 public:
  std::string name() const override { return "sql"; }

  Result<void> setup(App& app) override {
    app.state().manage(std::make_shared<sql::DbInstances>());
    return {};
  }

  bool handle(App& app, Invoke& call) override {
    if (call.cmd != "load" && call.cmd != "execute" && call.cmd != "select" && call.cmd != "close") return false;
    auto dbs = app.state().get<sql::DbInstances>();
    if (!dbs) {
      call.reject(state_not_managed("db_instances", call.cmd));
      return true;
    }
    if (call.cmd == "load")
      load(app, call, std::move(dbs));
    else if (call.cmd == "close")
      close(app, call, std::move(dbs));
    else
      statement(call, *dbs, call.cmd == "execute" ? sql::Op::execute : sql::Op::select);
    return true;
  }

 private:
  static void load(App& app, Invoke& call, std::shared_ptr<sql::DbInstances> dbs) {
    auto db = args::text(call, "db");
    if (!db) return call.reject(db.error());
    if (dbs->get(*db)) return call.resolve(*db);
    auto dir = app.data_dir();  // the configuration folder, or the one that replaced it
    if (!dir) return call.reject(dir.error());
    auto file = sql::resolve_db_path(*db, *dir);
    if (!file) return call.reject(file.error());
    app.runtime().spawn_blocking([dbs = std::move(dbs), key = *db, file = *file, reply = call.reply] {
      try {
        auto pool = sql::Pool::open(file);
        if (!pool) return reply(std::move(pool).take_error());
        // Two loads of one name may race; the first to land stays and the other closes.
        if (dbs->put_if_absent(key, *pool) != *pool) (*pool)->close();
        reply(Json(key));
      } catch (const std::exception& e) {
        reply(err(e.what()));
      }
    });
  }

  static void close(App& app, Invoke& call, std::shared_ptr<sql::DbInstances> dbs) {
    auto db = args::opt_text(call, "db");
    if (!db) return call.reject(db.error());
    std::vector<std::shared_ptr<sql::Pool>> pools;
    if (*db) {
      if (auto pool = dbs->remove(**db)) pools.push_back(std::move(pool));
    } else {
      pools = dbs->remove_all();
    }
    if (pools.empty()) return call.resolve(false);
    // Closing lets queued statements finish first, so it waits: not on this thread.
    app.runtime().spawn_blocking([pools = std::move(pools), reply = call.reply] {
      for (const auto& pool : pools) pool->close();
      reply(Json(true));
    });
  }

  static void statement(Invoke& call, sql::DbInstances& dbs, sql::Op op) {
    auto db = args::text(call, "db");
    if (!db) return call.reject(db.error());
    auto query = args::text(call, "query");
    if (!query) return call.reject(query.error());
    auto values = read_values(call);
    if (!values) return call.reject(values.error());
    auto pool = dbs.get(*db);
    if (!pool) return call.reject(sql::not_loaded(*db));
    pool->run([op, key = std::move(*db), query = std::move(*query), values = std::move(*values),
               reply = call.reply](sqlite3* conn) {
      if (!conn) return reply(err(sql::not_loaded(key)));
      try {
        reply(sql::run_whole(conn, op, query, values));
      } catch (const std::exception& e) {
        reply(err(e.what()));
      }
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> sql_plugin() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell
