/*
 * Gatekeeping for browser mode: a request is judged by its Host, its Origin and a token, and the
 * helpers here also make that token and pull it out of a request target. random_token creates the
 * token for one start; take_previous_digest stores its SHA-256 and hands back the one stored
 * before, which resume_ok later checks a page's old token against. The host and origin checks
 * build their expected text from port, so port must hold the bound value before requests are
 * judged.
 */
#include "access.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>

namespace shell::browser {

namespace {

bool same_text_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is never read past. For "%41" the
    // digits give 4 * 16 + 1 = 65, 'A', and i skips them.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // A malformed escape also lands here and is kept literally: "%zz" stays "%zz".
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

}  // namespace

bool Access::host_ok(std::string_view host) const {
  const std::string p = std::to_string(port);
  if (same_text_ci(host, "127.0.0.1:" + p) || same_text_ci(host, "localhost:" + p)) return true;
  // Browsers leave out the default port.
  return port == 80 && (host == "127.0.0.1" || same_text_ci(host, "localhost"));
}

bool Access::origin_ok(std::optional<std::string_view> origin) const {
  // Without an Origin this check says nothing about the sender, so callers must still check the
  // token.
  if (!origin) return true;
  const std::string p = std::to_string(port);
  if (same_text_ci(*origin, "http://127.0.0.1:" + p) || same_text_ci(*origin, "http://localhost:" + p)) return true;
  return port == 80 && (*origin == "http://127.0.0.1" || same_text_ci(*origin, "http://localhost"));
}

// An empty token must be refused explicitly: comparing zero bytes yields 0, so an empty `given`
// would otherwise match it. Equal sizes also keep the comparison inside both buffers.
bool Access::token_ok(std::string_view given) const {
  // The length is no secret (always 64); the digits are compared in constant time.
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool Access::resume_ok(std::string_view given) const {
  // previous_digest is empty when no earlier start left one, and then nothing can resume.
  if (previous_digest.size() != 64 || given.size() != 64) return false;
  const std::string digest = sha256_hex(given);
  return CRYPTO_memcmp(digest.data(), previous_digest.data(), digest.size()) == 0;
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::string take_previous_digest(const std::filesystem::path& file, std::uint16_t port, const std::string& token) {
  // One line: "PORT DIGEST". Only the digest is kept: the file never holds a usable token.
  std::string previous;
  if (std::ifstream in(file); in) {
    // The digest must be lowercase hex because resume_ok compares it byte for byte with sha256_hex
    // output.
    std::string p, d;
    if (in >> p >> d && p == std::to_string(port) && d.size() == 64 &&
        d.find_first_not_of("0123456789abcdef") == std::string::npos)
      previous = d;
  }
  // In the same directory as the target, so the rename stays within one file system and replaces
  // the old file in one step.
  const std::filesystem::path tmp = file.string() + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    const std::string line = std::to_string(port) + " " + sha256_hex(token) + "\n";
    // A short write counts as failure, and the data is synced before the rename makes it visible
    // under the final name.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
  }
  return previous;
}

Result<std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return err(std::string("no random bytes for the token: ") + text);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  // Unlike a plain memset, this wipe is not optimised away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

// The result is a view into `target`, which must outlive it.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    // Decoding follows the split, so an escaped "%26" in a value does not end the pair. A key
    // without '=' yields an empty string, not nullopt.
    if (percent_decode(name) == key)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace shell::browser
