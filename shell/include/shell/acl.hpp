#pragma once
// Command permissions as data: manifests per plugin, capabilities that grant them to windows,
// and the resolved set of "plugin:NAME|CMD" names a window with local content may call.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

struct Manifest {
  std::string key;                    // "core:window", "sql", "thermal-printer"
  std::vector<std::string> commands;  // each gives allow-<cmd> and deny-<cmd>, '_' -> '-'
  // Entries of the "default" set: permission names of this manifest ("allow-load"),
  // or whole sets of others ("core:path:default").
  std::vector<std::string> default_set;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // labels; "*" matches every label
  bool local_only = true;
  // "core:default", "core:window:allow-destroy", "sql:allow-execute", "thermal-printer:deny-ping"
  std::vector<std::string> permissions;
};

class Acl {
 public:
  static Result<Acl> resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities);

  // plugin is the name after "plugin:" ("window", "sql", "thermal-printer").
  bool allowed(std::string_view plugin, std::string_view cmd, const Caller& caller) const;

  // Every granted full name, for any window ("plugin:sql|execute").
  std::set<std::string> granted_names() const;
  std::size_t permission_count() const { return permission_count_; }

 private:
  struct Grant {
    std::string full_name;
    std::vector<std::string> windows;
    bool local_only;
  };
  std::vector<Grant> grants_;
  std::size_t permission_count_ = 0;
};

}  // namespace shell
