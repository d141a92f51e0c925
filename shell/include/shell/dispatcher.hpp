#pragma once
// Routes one call: "plugin:NAME|CMD" to plugins after the permission check, every other name
// to the application's invoke handler.
#include <functional>

#include "shell/invoke.hpp"

namespace shell {

class App;

// Returns false when it has no command of that name.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}
  void set_invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  // Always answers through call.reply, now or later.
  void dispatch(Invoke call);

 private:
  App& app_;
  InvokeHandler handler_;
};

std::string not_allowed(std::string_view full_name);

}  // namespace shell
