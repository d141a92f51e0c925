#include "instance_guard/instance_guard.hpp"

namespace instance_guard {

Paths paths_for(const std::string& identifier) {
  return {std::filesystem::path("/tmp") / (identifier + "-till.lock"), std::filesystem::path("/tmp") / (identifier + "-sic")};
}
void ensure_single_instance(const std::string&, bool) {}
void ensure_single_instance(const std::string&, const Options&) {}
void release() {}

}  // namespace instance_guard
