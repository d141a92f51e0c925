// Fuzz target: the bounded parse that every page command, cloud answer, peer body and stored file
// goes through (shell/json.hpp). Checks that nothing it accepts nests past the limit, that a refusal
// for depth is the scan's, that what it accepts survives a round trip, and that the shallow read
// used to answer refused page messages agrees with the full parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

using shell::Json;

namespace {

// Deepest nesting of a value, walked with an explicit stack.
int depth_of(const Json& root) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (d + 1 > deepest) deepest = d + 1;
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks a limit now and then, so the edge of a small one is reached too.
  const int limit = size > 0 && data[0] == '\x01' ? 3 : shell::kMaxJsonDepth;
  const std::string_view body = limit == 3 ? text.substr(1) : text;

  auto parsed = shell::parse_json(body, limit);
  const bool too_deep = shell::json_too_deep(body, limit);
  check(shell::is_too_deep(parsed) == too_deep, "a depth refusal is exactly what the scan says");
  if (parsed) {
    check(depth_of(*parsed) <= limit, "an accepted value nests within the limit");
    const std::string again = parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
    auto reparsed = shell::parse_json(again, limit);
    check(reparsed.ok(), "what was accepted parses again after a dump");
  }

  // The shallow read never builds below the top level, and agrees with the full parse.
  Json top = shell::json_top_level_scalars(body);
  check(top.is_object(), "the shallow read is an object");
  for (const auto& [key, value] : top.items()) check(!value.is_structured(), "only scalars at the top");
  if (parsed && parsed->is_object()) {
    Json expected = Json::object();
    for (const auto& [key, value] : parsed->items())
      if (!value.is_structured()) expected[key] = value;
    check(top == expected, "the shallow read has the full parse's scalar members");
  }
  return 0;
}
