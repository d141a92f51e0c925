#pragma once
// HTTP types of the phone API: requests with a text body, responses whose body may be shared
// bytes (the published catalog is served to every phone from one copy).
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lan/mod/api_error.hpp"

namespace lan::server {

namespace http = boost::beast::http;

// A response body that is a shared, immutable text.
struct SharedBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& v) { return v ? v->size() : 0; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (!body_ || body_->empty()) return boost::none;
      return std::make_pair(const_buffers_type(body_->data(), body_->size()), false);
    }

   private:
    const value_type& body_;
  };
};

using Request = http::request<http::string_body>;
using Response = http::response<SharedBody>;

Response make_response(unsigned status, std::string body, std::string_view content_type);
Response json_response(unsigned status, const SortedJson& body);
Response json_response(unsigned status, const Json& body);  // dumped with members sorted
Response error_response(const ApiError& e);
Response empty_response(unsigned status);
Response text_response(unsigned status, std::string text);

}  // namespace lan::server
