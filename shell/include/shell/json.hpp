#pragma once
// One JSON type on the wire: members keep the order in which they were written,
// so records serialise in declared order and result rows in column order.
//
// JSON from outside the process (pages, the cloud, peers, files read back) goes through
// parse_json: nlohmann copies and destroys nested values recursively, so text nested deeper
// than a limit is refused before anything is built from it.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects taken from outside; far more than any message of ours needs.
inline constexpr int kMaxJsonDepth = 128;

// Whether arrays and objects nest deeper than `limit` anywhere in the text (strings skipped). A flat
// scan that stops at the first level past the limit; unbalanced or cut-off text is judged by what it
// opens, never less deep than nlohmann would see it.
bool json_too_deep(std::string_view text, int limit = kMaxJsonDepth);

// "JSON is nested too deeply (more than 128 levels)".
std::string json_too_deep_error(int limit = kMaxJsonDepth);

// One JSON value from outside the process. Fails with json_too_deep_error() when it nests deeper than
// `max_depth`, else with nlohmann's text for a syntax error or a number out of range.
Result<Json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);
// The same with nlohmann's parser callback (see Json::parse).
Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& callback,
                        int max_depth = kMaxJsonDepth);

// Whether parse_json failed for the nesting rather than the syntax.
bool is_too_deep(const Result<Json>& parsed);

// The members of a top-level object that are neither arrays nor objects; the nested ones are
// skipped unbuilt, however deep. An empty object for any other text. Enough to answer a message
// that parse_json refused by its id.
Json json_top_level_scalars(std::string_view text);

}  // namespace shell
