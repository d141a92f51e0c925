/*
 * Routes a call to a plugin, when it is named `plugin:<name>|<command>`, or else to the app's own
 * handler, and turns refusals, unhandled commands and standard exceptions into rejections. The
 * reply is wrapped first, so later steps can reject without asking whether an answer already went
 * out.
 */
#include "shell/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace shell {

std::string not_allowed(std::string_view full_name) {
  return "command " + std::string(full_name) + " is not allowed for this window";
}

namespace {
// A reply that answers once: a second answer (a body that replied and also failed) is dropped.
Reply once(Reply inner) {
  // The flag is shared by all copies of the reply, so the plugin's copy of the call and the
  // original give one answer between them.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [inner = std::move(inner), done](Result<Json> r) {
    if (!done->exchange(true)) inner(std::move(r));
  };
}
}  // namespace

void Dispatcher::dispatch(Invoke call) {
  call.reply = once(std::move(call.reply));
  const std::string name = call.cmd;
  try {
    if (name.rfind("plugin:", 0) == 0) {
      const std::string rest = name.substr(7);
      const auto bar = rest.find('|');
      if (bar == std::string::npos) return call.reject(command_not_found(name));
      const std::string plugin = rest.substr(0, bar);
      const std::string cmd = rest.substr(bar + 1);
      // Checked before the lookup, so a caller without permission cannot tell whether the plugin
      // exists.
      if (!app_.context().acl.allowed(plugin, cmd, call.caller)) return call.reject(not_allowed(name));
      Plugin* p = app_.plugin(plugin);
      if (!p) return call.reject(command_not_found(name));
      Invoke inner = call;
      inner.cmd = cmd;
      if (!p->handle(app_, inner)) call.reject(command_not_found(name));
      return;
    }
    if (!handler_ || !handler_(app_, call)) call.reject(command_not_found(name));
  } catch (const std::exception& e) {
    call.reject(std::string("command ") + name + " failed: " + e.what());
  }
}

}  // namespace shell
