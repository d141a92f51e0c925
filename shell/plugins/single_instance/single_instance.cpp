#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {
class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceFn fn) : fn_(std::move(fn)) {}
  std::string name() const override { return "single-instance"; }
  bool handle(App&, Invoke&) override { return false; }

 private:
  SecondInstanceFn fn_;
};
}  // namespace
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn fn) {
  return std::make_unique<SingleInstancePlugin>(std::move(fn));
}
}  // namespace shell
