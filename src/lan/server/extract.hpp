#pragma once
// Reading what a route needs from a request: headers, the Bearer token, the JSON body, the query,
// path segments; and the refusals of the HTTP layer itself (plain-text bodies).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lan/server/http.hpp"

namespace lan::server {

// The first header of that name, when all its bytes are tabs or printable ASCII; trimmed.
std::optional<std::string> header_text(const Request& req, std::string_view name);

// "Bearer " + token from the first authorization header, or none.
std::optional<std::string> bearer_token(const Request& req);

// application/json or application/...+json, parameters allowed.
bool is_json_content_type(std::string_view value);

// Deeper than this a JSON body is refused (and never reaches the UI).
inline constexpr int kMaxJsonDepth = shell::kMaxJsonDepth;

// The body as one JSON document, or the layer's refusal (415, 400).
std::variant<Json, Response> json_body(const Request& req);

// Percent-decoding; none for a bad escape or when the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

// URL-encoded form pairs (later pairs win), or the query refusal (400).
std::variant<std::map<std::string, std::string>, Response> query_map(std::string_view query);

// Path and query of a request target.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);
std::vector<std::string_view> path_segments(std::string_view path);

// The request's accept-encoding allows gzip.
bool accepts_gzip(const Request& req);

}  // namespace lan::server
