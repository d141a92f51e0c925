#pragma once
// Test support for the tests that build network namespaces: programs run without a shell, and a
// set of namespaces named "<prefix><pid>-<role>" that is removed again when the set goes. Leftovers
// of an earlier run that died (its pid is gone) are removed first; those of a run still going are
// left alone.
#include <sys/types.h>

#include <string>
#include <vector>

namespace netns_lab {

struct Output {
  int rc = -1;  // -1: did not start or did not exit normally
  std::string out;
};

// Runs a program (no shell) to its end: standard input and error are /dev/null, the output is
// collected.
Output run(const std::vector<std::string>& argv);
inline bool ok(const std::vector<std::string>& argv) { return run(argv).rc == 0; }

// Starts a program (no shell) with the given standard input, output and error where they are not
// -1; returns its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd = -1);

// Root and an ip tool that manages namespaces.
bool can_build_namespaces();

class Namespaces {
 public:
  explicit Namespaces(std::string prefix);
  ~Namespaces();
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

  // The full name of a role's namespace.
  std::string name(const std::string& role) const { return base_ + role; }
  // Adds the role's namespace with its loopback up.
  bool add(const std::string& role);
  // `ip -n <namespace> args...` in a namespace given by its full name.
  static bool ip(const std::string& ns, std::vector<std::string> args);

  // Deletes namespaces of this prefix whose run is gone.
  static void remove_leftovers(const std::string& prefix);

 private:
  std::string prefix_, base_;
  std::vector<std::string> created_;
};

}  // namespace netns_lab
