#pragma once
// Factories of the shell's plugins. Each lives in shell/plugins/<name>/.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

class App;

// Core plugins every shell has: "app" (version, name, identifier, ...) and "event" (listen,
// unlisten, emit, emit_to). The builder adds them itself, ahead of the application's plugins.
std::unique_ptr<Plugin> app_plugin();
std::unique_ptr<Plugin> event_plugin();

// "single-instance": in its set-up, hands this process's arguments and working directory to a
// running copy of the same user and exits 0; else listens, and calls on_second on the main
// thread whenever a later copy hands over.
using SecondInstanceFn = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn on_second);

// "process": exit and restart. Both run the app's before-exit hooks first.
std::unique_ptr<Plugin> process_plugin();

// "sql": load / execute / select / close over pooled SQLite connections (shell/sql.hpp).
std::unique_ptr<Plugin> sql_plugin();

}  // namespace shell
