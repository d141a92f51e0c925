#pragma once
// The UI's built files, embedded brotli-compressed in the binary at build time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

struct Asset {
  std::string_view key;  // "/index.html"
  const std::uint8_t* data;
  std::size_t size;      // stored (compressed) bytes
  std::size_t raw_size;  // served bytes
};

struct ServedAsset {
  std::string key;  // the entry that answered
  std::string mime;
  std::string body;  // decompressed bytes
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  const Asset* find(std::string_view key) const;
  // Request path (with query or fragment) -> entry: the path, path + ".html", path + "/index.html",
  // then "/index.html". Fails only when the entry page itself is missing.
  Result<ServedAsset> serve(std::string_view request_path) const;
  std::span<const Asset> entries() const { return entries_; }

  static std::string mime_for(std::string_view key);

 private:
  std::span<const Asset> entries_;
};

Result<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t expected_size);

// The content-security policy sent with every page response.
std::string_view content_security_policy();

}  // namespace shell
