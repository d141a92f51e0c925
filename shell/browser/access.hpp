#pragma once
// Who may use browser mode: requests addressed to our own loopback name (a guard against DNS
// rebinding), from our own page, carrying the per-launch token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::browser {

struct Access {
  std::uint16_t port = 0;
  std::string token;

  // Host header: 127.0.0.1:PORT or localhost:PORT (any letter case).
  bool host_ok(std::string_view host) const;
  // Origin header: absent (tools), or http://127.0.0.1:PORT / http://localhost:PORT.
  bool origin_ok(std::optional<std::string_view> origin) const;
  // Constant-time comparison with the launch token.
  bool token_ok(std::string_view given) const;
};

// 32 random bytes as 64 hex digits.
Result<std::string> random_token();

// The first value of `key` in the target's query, percent-decoded; none when absent.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

// The target without its query or fragment.
std::string_view target_path(std::string_view target);

}  // namespace shell::browser
