#pragma once
// The native entry point: guard, shell assembly, context, event loop.
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace app {

// Keeps the process's arguments for the shell (the application itself reads none).
void set_process_args(int argc, char** argv);

// Returns only when the event loop ends; the value is the process's exit code.
int run();

shell::Result<void> app_setup(shell::App& app);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace app
