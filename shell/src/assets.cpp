/*
 * Answers page requests from a table of brotli-compressed assets held in memory. A request path is
 * reduced to a key, looked up with fallbacks, unpacked and returned with its content type. Each
 * request unpacks the asset again, so the result owns its body and nothing is cached.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

const Asset* AssetTable::find(std::string_view key) const {
  for (const auto& a : entries_)
    if (a.key == key) return &a;
  return nullptr;
}

// Goes by the text after the last dot, in lower case: "/img/LOGO.PNG" gives "png" and image/png.
// No dot or an unknown ending gives the generic binary type.
std::string AssetTable::mime_for(std::string_view key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(key.substr(dot + 1));
  // The unsigned char parameter matters, since tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "ttf") return "font/ttf";
  if (ext == "otf") return "font/otf";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

// expected_size must be the exact unpacked size: it sets the buffer, and a shorter result is
// refused as well as a longer one.
Result<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t out_size = expected_size;
  // An empty asset returns here without its data being read.
  if (expected_size == 0) return out;
  auto rc = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return err("corrupt embedded asset");
  return out;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  // "/app.js?v=2" becomes "/app.js"; without a query or fragment the whole path is kept.
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const Asset* hit = nullptr;
  if (path == "/") path = "/index.html";
  // "/orders" tries "/orders", "/orders.html", "/orders/index.html", then "/index.html". An
  // unknown path therefore gets the start page, and the error below needs a table without one.
  for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((hit = find(key))) break;
  }
  if (!hit) return err("asset not found: " + path);
  auto body = brotli_decompress(hit->data, hit->size, hit->raw_size);
  if (!body) return std::move(body).take_error();
  // The type follows the key that was found: "/orders" served from "/orders.html" is HTML.
  return ServedAsset{std::string(hit->key), mime_for(hit->key), std::move(body).value()};
}

std::string_view content_security_policy() {
  // The page holds SQL and process commands, so only our own scripts run; the cloud is reached
  // over HTTP(S) and WebSocket, receipts use data/blob images and a same-origin print frame.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: http: https:; font-src 'self' data:; "
         "connect-src 'self' http: https: ws: wss:; frame-src 'self' blob: about:; "
         "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'";
}

}  // namespace shell
