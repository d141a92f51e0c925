#pragma once
// Who may use browser mode: requests addressed to our own loopback name (a guard against DNS
// rebinding), from our own page, carrying the per-launch token.
#include <cstdint>
#include <filesystem>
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

  // The SHA-256 (hex) of the token of this till's previous start on this port, when it was kept:
  // a page that still holds that token may ask for the new one (resume_ok).
  std::string previous_digest;
  bool resume_ok(std::string_view given) const;
};

// SHA-256 of the text, as 64 hex digits.
std::string sha256_hex(std::string_view text);

// Reads the digest a previous start on `port` left in `file` and puts this start's in its place
// (written to a new file, mode 0600, then renamed). Returns the previous digest, empty when there
// is none or the file names another port; a write that fails only means no page can resume.
std::string take_previous_digest(const std::filesystem::path& file, std::uint16_t port, const std::string& token);

// 32 random bytes as 64 hex digits.
Result<std::string> random_token();

// The first value of `key` in the target's query, percent-decoded; none when absent.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

// The target without its query or fragment.
std::string_view target_path(std::string_view target);

}  // namespace shell::browser
