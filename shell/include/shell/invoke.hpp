#pragma once
// One command call from the page, and the readers for its arguments.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

class Page;

// Who is calling: the window label and whether the page shows our embedded content.
struct Caller {
  std::string window = "main";
  bool local = true;
  // The page that made the call (event listeners are kept per page); may be null in tests.
  std::shared_ptr<Page> page;
};

// Resolves (value) or rejects (error text) the page's promise. Call it exactly once, from any thread.
using Reply = std::function<void(Result<Json>)>;

struct Invoke {
  std::string cmd;  // as the page named it; for plugin calls the bare command after "|"
  Json args = Json::object();
  Caller caller;
  Reply reply;

  void resolve(Json value) const { reply(Result<Json>(std::move(value))); }
  void reject(std::string text) const { reply(Result<Json>(err(std::move(text)))); }
};

// Shell texts for the reading step of a call.
std::string command_not_found(std::string_view cmd);
std::string state_not_managed(std::string_view field, std::string_view cmd);
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason);

// Argument readers: exact JSON types. Optional readers take a missing key or null as none.
namespace args {
Result<std::string> text(const Invoke& call, std::string_view key);
Result<bool> boolean(const Invoke& call, std::string_view key);
Result<Json> value(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> opt_text(const Invoke& call, std::string_view key);
Result<std::optional<std::uint16_t>> opt_u16(const Invoke& call, std::string_view key);
Result<std::optional<std::vector<std::string>>> opt_text_list(const Invoke& call, std::string_view key);
Result<Json> array(const Invoke& call, std::string_view key);

// How a JSON value is described in a type-mismatch reason ("integer `1`", "a string").
std::string describe(const Json& v);
}  // namespace args

}  // namespace shell
