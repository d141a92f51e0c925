#include "shell/json.hpp"

namespace shell {

namespace {
constexpr std::string_view kTooDeep = "JSON is nested too deeply";
}  // namespace

bool json_too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer is a syntax error nlohmann stops at; not counting it below zero keeps the
      // scan from ever judging text shallower than it is.
      --depth;
    }
  }
  return false;
}

std::string json_too_deep_error(int limit) {
  return std::string(kTooDeep) + " (more than " + std::to_string(limit) + " levels)";
}

Result<Json> parse_json(std::string_view text, int max_depth) { return parse_json(text, nullptr, max_depth); }

Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& callback, int max_depth) {
  if (json_too_deep(text, max_depth)) return err(json_too_deep_error(max_depth));
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    // Syntax errors and numbers out of range alike (1e999 does not fit a double).
    return err(e.what());
  }
}

bool is_too_deep(const Result<Json>& parsed) {
  return !parsed.ok() && std::string_view(parsed.error()).starts_with(kTooDeep);
}

Json json_top_level_scalars(std::string_view text) {
  // Every array or object below the top level is discarded as it opens, so its content is never
  // built; nlohmann's parser itself keeps its nesting on the heap, not the stack.
  Json::parser_callback_t top_only = [](int depth, Json::parse_event_t event, Json&) {
    return depth == 0 || (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start);
  };
  Json v = Json::parse(text.begin(), text.end(), top_only, /*allow_exceptions=*/false);
  if (!v.is_object()) return Json::object();
  // A member whose value was skipped is left behind as a placeholder.
  Json out = Json::object();
  for (auto& [key, value] : v.items())
    if (!value.is_discarded() && !value.is_structured()) out[key] = std::move(value);
  return out;
}

}  // namespace shell
