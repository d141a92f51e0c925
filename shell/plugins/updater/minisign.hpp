#pragma once
// minisign signatures (Ed25519 through libsodium): the public key as the updater's settings
// carry it, the signature file as the update service sends it, and the check of a package.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The key from the configured text: standard base64 of the two-line key file, or the file's
// text itself, or just its key line.
shell::Result<PublicKey> parse_public_key(std::string_view text);

// The signature from the service's text: base64 of the .minisig file, or the file's text.
shell::Result<Signature> parse_signature(std::string_view text);

// Checks key id, the package's signature and the trusted comment's signature.
shell::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Upper-case hex of a key id as minisign prints it (bytes in reverse order).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Standard base64 decoding (padding optional); false on any other character.
bool base64_decode(std::string_view in, std::string& out);

}  // namespace updater::minisign
