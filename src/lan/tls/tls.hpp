#pragma once
// The hub's self-signed certificate: cert.pem and key.pem in its folder, made once (ECDSA P-256)
// and reused; the fingerprint and the TLS server context built from them.
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace lan::tls {

struct LanTls {
  std::string fingerprint;  // lower-case hex SHA-256 of the certificate's DER
  std::shared_ptr<boost::asio::ssl::context> context;
};

// DER bytes of the first PEM block with this label.
shell::Result<std::string> pem_decode(std::string_view text, std::string_view label);

// A fresh identity: certificate PEM and PKCS#8 key PEM.
struct PemPair {
  std::string cert;
  std::string key;
};
shell::Result<PemPair> generate_identity();

// TLS 1.2/1.3, no client authentication, ALPN http/1.1 only; refuses a key that does not
// belong to the certificate.
shell::Result<LanTls> build_tls(std::string_view cert_pem, std::string_view key_pem);

// Reads both files and uses them when they load; otherwise (missing, unreadable, half-written,
// not a matching pair) makes a new pair, writes each file atomically (the key 0600) and uses it.
// Fails only when no usable pair can be had; the hub then serves plain HTTP.
shell::Result<LanTls> load_or_create_tls(const std::filesystem::path& dir);

}  // namespace lan::tls
