#pragma once
// The application's commands: argument readers, sync or async, and their bodies.
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace app {

// The dispatcher the shell calls for every name that does not begin with "plugin:".
// Returns false for a name that is none of them.
bool invoke_handler(shell::App& app, shell::Invoke& call);

struct CommandInfo {
  const char* name;
  bool async;
};
const std::vector<CommandInfo>& command_table();

}  // namespace app
