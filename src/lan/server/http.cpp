/*
 * Builds the responses the routes send: text and JSON bodies pass through make_response, which
 * moves the text into a shared immutable string, while an empty response leaves the body pointer
 * null.
 */
#include "lan/server/http.hpp"

namespace lan::server {

Response make_response(unsigned status, std::string body, std::string_view content_type) {
  Response res;
  res.result(status);
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.body() = std::make_shared<const std::string>(std::move(body));
  // Runs after the body is set, because the Content-Length it writes is taken from
  // SharedBody::size.
  res.prepare_payload();
  return res;
}

Response json_response(unsigned status, const SortedJson& body) {
  return make_response(status, dump_sorted(body), "application/json");
}

Response json_response(unsigned status, const Json& body) {
  return make_response(status, dump_sorted(body), "application/json");
}

Response error_response(const ApiError& e) { return json_response(error_status(e), error_body(e)); }

Response empty_response(unsigned status) {
  Response res;
  res.result(status);
  res.prepare_payload();
  return res;
}

Response text_response(unsigned status, std::string text) {
  return make_response(status, std::move(text), "text/plain; charset=utf-8");
}

}  // namespace lan::server
