/*
 * Takes apart an HTTP request for its handlers: headers, bearer token, JSON body, path, query and
 * accepted encodings. The functions share no state. What cannot be read comes back as an empty
 * optional, or as a finished 4xx response in the variant that the caller can send. Targets and
 * queries are split while still percent-encoded and decoded afterwards, so an encoded separator
 * stays part of its value.
 */
#include "lan/server/extract.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace lan::server {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> header_text(const Request& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  std::string_view v(it->value().data(), it->value().size());
  // Checked before trimming, so a refused character counts at the ends too.
  if (!printable_ascii(v)) return std::nullopt;
  return std::string(trim_ascii(v));
}

std::optional<std::string> bearer_token(const Request& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view v(it->value().data(), it->value().size());
  if (!printable_ascii(v)) return std::nullopt;
  v = trim_ascii(v);
  // Trimming comes first, so "Bearer" followed only by spaces is down to six characters and is
  // refused here.
  if (v.size() <= 6 || v.substr(0, 7) != "Bearer ") return std::nullopt;
  auto token = trim_ascii(v.substr(7));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool is_json_content_type(std::string_view value) {
  auto semi = value.find(';');
  // Parameters are cut off: "application/json; charset=utf-8" leaves "application/json". Without a
  // semicolon, find gives npos and substr takes the whole value.
  std::string mime = lower(trim_ascii(value.substr(0, semi)));
  if (mime == "application/json") return true;
  // "application/" and "+json" make 17 characters, so a longer value has a name between them:
  // "application/problem+json" passes, "application/+json" does not.
  return mime.rfind("application/", 0) == 0 && mime.size() > 17 && mime.ends_with("+json");
}

std::variant<Json, Response> json_body(const Request& req) {
  auto ct = req.find(http::field::content_type);
  if (ct == req.end() || !is_json_content_type(std::string_view(ct->value().data(), ct->value().size())))
    return text_response(415, "Expected request with `Content-Type: application/json`");
  auto parsed = shell::parse_json(req.body(), kMaxJsonDepth);
  // Tested before the general failure so that too deep a nesting gets its own message.
  if (shell::is_too_deep(parsed))
    return text_response(400, "Failed to parse the request body as JSON: recursion limit exceeded");
  if (!parsed) return text_response(400, "Failed to parse the request body as JSON: " + parsed.error());
  return std::move(parsed).value();
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: at i = 0, "%4" has size 2 and is refused, while "%41" has size 3
      // and gives "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Checked on the whole result, since one character may span several escapes, as in "%C3%A9".
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

std::variant<std::map<std::string, std::string>, Response> query_map(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // For "a=1&b=2", of size 7, start goes 0, 4, 8 and the loop ends. A trailing "&" gives one more,
  // empty pair, which is skipped.
  while (start <= query.size() && !query.empty()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    auto pair = query.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      auto k = percent_decode(pair.substr(0, eq), true);
      // Only the first "=" divides, so "a=b=c" gives "b=c". Both "a" and "a=" give an empty value.
      auto v = eq == std::string_view::npos ? std::optional<std::string>("") : percent_decode(pair.substr(eq + 1), true);
      if (!k || !v) return text_response(400, "Failed to deserialize query string: invalid percent-encoding or UTF-8");
      // A repeated key keeps its last value.
      out[*k] = *v;
    }
    start = end + 1;
  }
  return out;
}

// Both halves are views into target, which must outlive them. Only the first "?" divides: "/a?b?c"
// gives "/a" and "b?c".
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

// Empty segments are kept: "/a//b/" gives "a", "", "b", "", and "/" gives one empty segment. A
// path without a leading slash gives none. The segments are views, still percent-encoded.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  for (;;) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool accepts_gzip(const Request& req) {
  std::optional<double> gzip_q, star_q;
  // The header may be repeated, so its lines are read as one list.
  auto range = req.equal_range(http::field::accept_encoding);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    std::size_t start = 0;
    while (start <= v.size()) {
      auto end = v.find(',', start);
      if (end == std::string_view::npos) end = v.size();
      auto item = trim_ascii(v.substr(start, end - start));
      auto semi = item.find(';');
      std::string coding = lower(trim_ascii(item.substr(0, semi)));
      double q = 1.0;
      if (semi != std::string_view::npos) {
        auto params = item.substr(semi + 1);
        auto qpos = params.find("q=");
        if (qpos != std::string_view::npos) {
          std::string num(trim_ascii(params.substr(qpos + 2)));
          char* endp = nullptr;
          q = std::strtod(num.c_str(), &endp);
          // strtod leaves endp at the start when it finds no number; the coding then counts as
          // fully accepted.
          if (endp == num.c_str()) q = 1.0;
        }
      }
      if (coding == "gzip" || coding == "x-gzip") gzip_q = q;
      else if (coding == "*") star_q = q;
      start = end + 1;
    }
  }
  // An explicit gzip entry outranks the wildcard wherever it stands: "gzip;q=0, *" is a no. With
  // neither present the answer is no as well.
  if (gzip_q) return *gzip_q > 0;
  return star_q && *star_q > 0;
}

}  // namespace lan::server
