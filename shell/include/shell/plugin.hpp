#pragma once
// A shell plugin: a fixed name, a set-up step run in registration order, and the commands
// the page calls as "plugin:NAME|CMD" (after the permission check).
#include <string>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Result<void> setup(App&) { return {}; }
  // cmd is the bare command; false when the plugin has no such command.
  virtual bool handle(App& app, Invoke& call) = 0;
};

}  // namespace shell
