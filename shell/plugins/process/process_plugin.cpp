#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {
class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(App&, Invoke& call) override {
    if (call.cmd == "exit" || call.cmd == "restart") return call.reject("not built yet"), true;
    return false;
  }
};
}  // namespace
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }
}  // namespace shell
