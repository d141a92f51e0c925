#pragma once
// Runs an outside program with a time limit. The program gets a process group of its own, so a
// run that goes over the limit is killed together with everything it started.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace remote_support {

struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no slash
  std::optional<std::string> stdin_text;  // none: standard input is /dev/null
  std::chrono::milliseconds timeout{10000};
  bool capture_stdout = false;  // otherwise standard output goes to /dev/null; standard error always does
};

struct ProcessOutcome {
  bool timed_out = false;  // killed with its group at the limit
  int exit_code = -1;      // when it exited; -1 when a signal ended it
  int signal = 0;          // the signal that ended it, or 0
  std::string stdout_text;
};

// Fails only when the program could not be started (the text is the system's reason).
shell::Result<ProcessOutcome> run_bounded(const ProcessRequest& request);

// Whether argv[0] of a request would be found: a path that is an executable file, or a name
// found on PATH.
bool program_available(const std::string& program);

}  // namespace remote_support
