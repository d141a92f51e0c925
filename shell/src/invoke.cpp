/*
 * Reads typed arguments out of a call's JSON and words the errors for those that do not fit. Each
 * reader looks the key up, decides what a missing or null value means, checks the JSON type
 * without converting, and then copies the value out. The plain readers require the key; those
 * starting with `opt_` accept a missing key or a null as empty.
 */
#include "shell/invoke.hpp"

#include <limits>

namespace shell {

std::string command_not_found(std::string_view cmd) { return "command " + std::string(cmd) + " not found"; }

std::string state_not_managed(std::string_view field, std::string_view cmd) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(cmd) +
         "`: its subsystem did not start";
}

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

namespace args {

// Names the kind of value for a type error, with the value itself for scalars, as in "integer
// `7`". Arrays and objects are only named, so a large argument does not flood the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      // Dumped as JSON so that the text is quoted and its quotes and control characters are
      // escaped.
      return "string " + Json(s).dump();
    }
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

namespace {
// The pointer leads into `call.args` and is good only while the call is unchanged. Arguments that
// are not an object count as having no keys, so they end up as a missing key error.
const Json* find(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(std::string(key));
  return it == call.args.end() ? nullptr : &*it;
}
Err missing(const Invoke& call, std::string_view key) {
  return err(invalid_args(key, call.cmd,
                          "command " + call.cmd + " missing required key " + std::string(key)));
}
Err mismatch(const Invoke& call, std::string_view key, const Json& v, std::string_view expected) {
  return err(invalid_args(key, call.cmd, "invalid type: " + describe(v) + ", expected " + std::string(expected)));
}
bool absent(const Json* v) { return v == nullptr || v->is_null(); }
}  // namespace

Result<std::string> text(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v) return missing(call, key);
  // A null is present but not a string, so it fails here as a mismatch, not as missing.
  if (!v->is_string()) return mismatch(call, key, *v, "a string");
  return v->get<std::string>();
}

Result<bool> boolean(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v) return missing(call, key);
  if (!v->is_boolean()) return mismatch(call, key, *v, "a boolean");
  return v->get<bool>();
}

Result<Json> value(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v) return missing(call, key);
  // No type check: an explicit null is a valid answer.
  return *v;
}

Result<Json> array(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (!v) return missing(call, key);
  if (!v->is_array()) return mismatch(call, key, *v, "a sequence");
  return *v;
}

Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (absent(v)) return std::optional<std::string>{};
  if (!v->is_string()) return mismatch(call, key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::uint16_t>> opt_u16(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (absent(v)) return std::optional<std::uint16_t>{};
  // The JSON library stores integers as signed or unsigned, so both kinds are accepted; 7.0 is a
  // float and is refused.
  if (v->is_number_unsigned() || v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    // An unsigned value beyond the int64 range, such as 18446744073709551615, is forced to -1 so
    // that the range test refuses it. The message still shows the original number, since it is
    // dumped from the JSON.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      n = -1;
    if (n < 0 || n > 65535)
      return err(invalid_args(key, call.cmd, "invalid value: integer `" + v->dump() + "`, expected u16"));
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
  }
  return mismatch(call, key, *v, "u16");
}

Result<std::optional<std::vector<std::string>>> opt_text_list(const Invoke& call, std::string_view key) {
  const Json* v = find(call, key);
  if (absent(v)) return std::optional<std::vector<std::string>>{};
  if (!v->is_array()) return mismatch(call, key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One wrong item refuses the whole list. The error carries the list's key but describes the
    // item: ["a", 2] reports integer `2`.
    if (!item.is_string()) return mismatch(call, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace args
}  // namespace shell
