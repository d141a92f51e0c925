/*
 * Turns an ApiError into the JSON body and HTTP status a route answers with.
 */
#include "lan/mod/api_error.hpp"

namespace lan {

SortedJson error_body(const ApiError& e) {
  SortedJson body = SortedJson::object();
  body["error"] = e.code;
  body["message"] = e.message;
  if (e.extra && e.extra->is_object())
    for (auto it = e.extra->begin(); it != e.extra->end(); ++it) body[it.key()] = to_sorted(it.value());
  return body;
}

// A status of 0 or 1000 becomes 500; 404 stays.
unsigned error_status(const ApiError& e) { return e.status >= 100 && e.status <= 999 ? e.status : 500; }

}  // namespace lan
