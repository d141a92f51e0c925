/*
 * Reads minisign public keys and signatures from text and checks data against them with libsodium.
 * parse_public_key and parse_signature unwrap an optional outer base64 layer, decode the inner
 * lines and cut them into fixed-size fields; verify takes both results and the data. The trusted
 * comment is only proven once verify has succeeded, since parsing checks form alone.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace updater::minisign {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Blank lines in the middle are kept and count as lines, while a final newline adds none. The
// carriage return of a CRLF ending is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The configured text is usually base64 of the file; a text that already reads like a minisign
// file (or a bare key line) is taken as it is.
std::string unwrap(std::string_view text, std::string_view first_line_prefix) {
  text = trim(text);
  if (starts_with(text, first_line_prefix)) return std::string(text);
  std::string decoded;
  // The prefix decides, not the decoding: a bare key line is valid base64 too, but decodes to key
  // bytes, so it falls through and is returned unchanged.
  if (base64_decode(text, decoded) && starts_with(trim(decoded), first_line_prefix)) return std::string(trim(decoded));
  return std::string(text);
}

}  // namespace

// Padding is optional, but a space or line break inside the text fails, so callers trim first. On
// failure out may hold a partial result.
bool base64_decode(std::string_view in, std::string& out) {
  out.clear();
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return false;
    // Example: "RWQ" has the values 17, 22 and 16, which make 18 bits; they yield the bytes "Ed"
    // and leave 2 bits over. Old high bits shifted out of buffer have already been written.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Six or more leftover bits means a length no encoder writes.
  return bits < 6;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  char buf[3];
  // Runs from the last byte to the first, as the id is a little-endian number: bytes 01 to 08
  // print as 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[static_cast<std::size_t>(i)]);
    out += buf;
  }
  return out;
}

shell::Result<PublicKey> parse_public_key(std::string_view text) {
  if (trim(text).empty()) return shell::err("No update public key is configured in this build");
  std::string file = unwrap(text, "untrusted comment:");
  std::string_view key_line;
  for (auto line : lines_of(file)) {
    line = trim(line);
    if (line.empty() || starts_with(line, "untrusted comment:")) continue;
    key_line = line;
    break;
  }
  std::string raw;
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte Ed25519 key.
  if (key_line.empty() || !base64_decode(key_line, raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    return shell::err("The configured update public key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

shell::Result<Signature> parse_signature(std::string_view text) {
  if (trim(text).empty()) return shell::err("The update has no signature");
  std::string file = unwrap(text, "untrusted comment:");
  auto lines = lines_of(file);
  const std::string malformed = "The update's signature is not a minisign signature";
  // The lines are read by position: untrusted comment, signature, trusted comment, global
  // signature. Lines after the fourth are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:")) return shell::err(malformed);
  std::string raw;
  // 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature.
  if (!base64_decode(trim(lines[1]), raw) || raw.size() != 74) return shell::err(malformed);
  Signature s;
  // The case of the second letter matters: "Ed" signs the data itself, "ED" its BLAKE2b hash, and
  // verify picks its path from this flag.
  if (raw[0] == 'E' && raw[1] == 'd')
    s.prehashed = false;
  else if (raw[0] == 'E' && raw[1] == 'D')
    s.prehashed = true;
  else
    return shell::err("The update's signature uses an unknown algorithm");
  std::memcpy(s.key_id.data(), raw.data() + 2, 8);
  std::memcpy(s.signature.data(), raw.data() + 10, 64);
  constexpr std::string_view tc = "trusted comment: ";
  if (!starts_with(lines[2], tc)) return shell::err(malformed);
  // Not trimmed, because verify needs the exact bytes that were signed; a lost trailing space
  // would make the global check fail.
  s.trusted_comment = std::string(lines[2].substr(tc.size()));
  std::string global;
  if (!base64_decode(trim(lines[3]), global) || global.size() != 64) return shell::err(malformed);
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

shell::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  // Calling this again is fine: libsodium returns 1 when it is already initialised, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return shell::err("The signature check cannot start (libsodium failed to initialise)");
  // Gives a clearer message than a failed check would; the id proves nothing by itself, the
  // signature checks below decide.
  if (sig.key_id != key.key_id)
    return shell::err("The update is signed with another key (key " + key_id_text(sig.key_id) + ", this till trusts " +
                      key_id_text(key.key_id) + ")");
  int bad;
  if (sig.prehashed) {
    // The full 64-byte digest, without a key, is what a prehashed signature covers; another length
    // would give a different hash.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), key.key.data());
  }
  if (bad != 0) return shell::err("The update package does not match its signature (damaged or tampered with)");
  // The global signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this signature, so a comment from another release does not pass.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return shell::err("The update's trusted comment does not match its signature");
  return {};
}

}  // namespace updater::minisign
