#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/sql.hpp"

namespace shell {
namespace {
class SqlPlugin : public Plugin {
 public:
  std::string name() const override { return "sql"; }
  Result<void> setup(App& app) override {
    app.state().manage(std::make_shared<sql::DbInstances>());
    return {};
  }
  bool handle(App&, Invoke& call) override {
    if (call.cmd == "load" || call.cmd == "execute" || call.cmd == "select" || call.cmd == "close")
      return call.reject("not built yet"), true;
    return false;
  }
};
}  // namespace
std::unique_ptr<Plugin> sql_plugin() { return std::make_unique<SqlPlugin>(); }
}  // namespace shell
