/*
 * Turns plugin manifests and capabilities into a flat list of grants, then answers whether a
 * caller may run a command. Resolving indexes every manifest before it expands a capability, so
 * sets may refer to manifests in any order. What no grant covers is refused, and a deny counts
 * only inside its own capability.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace shell {

namespace {
// Only permission names are hyphenated: load_all gives "sql:allow-load-all", while the entry keeps
// load_all for matching calls.
std::string hyphenate(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}
// "core:window" is addressed as plugin "window"; other manifests by their own key.
std::string plugin_of(const std::string& key) { return key.rfind("core:", 0) == 0 ? key.substr(5) : key; }
}  // namespace

Result<Acl> Acl::resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities) {
  struct Entry {
    std::string plugin;
    std::string cmd;
    bool allow;
  };
  std::map<std::string, Entry> permissions;               // "sql:allow-load" -> entry
  std::map<std::string, std::vector<std::string>> sets;  // "sql:default" -> full names
  Acl acl;
  for (const auto& m : manifests) {
    for (const auto& c : m.commands) {
      permissions[m.key + ":allow-" + hyphenate(c)] = {plugin_of(m.key), c, true};
      permissions[m.key + ":deny-" + hyphenate(c)] = {plugin_of(m.key), c, false};
      acl.permission_count_ += 2;
    }
    // Created even for an empty default list, so naming that set is valid and adds nothing.
    auto& set = sets[m.key + ":default"];
    // A name without a colon belongs to this manifest: "allow-load" in sql becomes
    // "sql:allow-load".
    for (const auto& e : m.default_set) set.push_back(e.find(':') == std::string::npos ? m.key + ":" + e : e);
  }

  // Expands a permission or set name into allow/deny entries; refuses unknown names and cycles.
  std::function<Result<void>(const std::string&, std::vector<Entry>&, int)> expand =
      [&](const std::string& name, std::vector<Entry>& out, int depth) -> Result<void> {
    // A set that contains itself would recurse forever; depth 17 ends it with an error.
    if (depth > 16) return err("permission set nesting too deep at " + name);
    if (auto p = permissions.find(name); p != permissions.end()) {
      out.push_back(p->second);
      return {};
    }
    if (auto s = sets.find(name); s != sets.end()) {
      for (const auto& n : s->second)
        if (auto r = expand(n, out, depth + 1); !r) return r;
      return {};
    }
    return err("unknown permission " + name);
  };

  for (const auto& cap : capabilities) {
    std::vector<Entry> entries;
    // One bad name fails the whole resolve, not just this capability.
    for (const auto& p : cap.permissions)
      if (auto r = expand(p, entries, 0); !r) return std::move(r).take_error();
    std::map<std::string, bool> decided;  // full name -> allowed (a deny wins)
    for (const auto& e : entries) {
      auto full = "plugin:" + e.plugin + "|" + e.cmd;
      // Order does not matter: allow then deny gives true && false, and a later allow cannot turn
      // it back.
      auto it = decided.find(full);
      if (it == decided.end())
        decided[full] = e.allow;
      else
        it->second = it->second && e.allow;
    }
    for (const auto& [full, allow] : decided)
      if (allow) acl.grants_.push_back({full, cap.windows, cap.local_only});
  }
  return acl;
}

bool Acl::allowed(std::string_view plugin, std::string_view cmd, const Caller& caller) const {
  std::string full = "plugin:" + std::string(plugin) + "|" + std::string(cmd);
  for (const auto& g : grants_) {
    if (g.full_name != full) continue;
    // Keep looking, as a later grant of the same command may admit remote callers.
    if (g.local_only && !caller.local) continue;
    // A grant with an empty window list matches no caller.
    for (const auto& w : g.windows)
      if (w == "*" || w == caller.window) return true;
  }
  return false;
}

std::set<std::string> Acl::granted_names() const {
  std::set<std::string> out;
  for (const auto& g : grants_) out.insert(g.full_name);
  return out;
}

}  // namespace shell
