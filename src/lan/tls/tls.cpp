/*
 * Keeps a server's TLS identity in two PEM files and turns it into a fingerprint and a ready
 * OpenSSL context. load_or_create_tls reads the files and passes them to build_tls; when that
 * fails, generate_identity makes a new pair, which is written out and goes through the same
 * build_tls. The fingerprint and the parsed certificate both come from the bytes pem_decode
 * returns. Failures travel up as Result errors, with OpenSSL's own reason where its error queue
 * holds one.
 */
#include "lan/tls/tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "lan/store/store.hpp"
#include "shell/log.hpp"

namespace lan::tls {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue and clears the rest, so that a later
// failure cannot report a leftover. With an empty queue the text is just what.
std::string openssl_error(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// Decodes one UTF-8 code point at i (advancing i); false for malformed bytes.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  int n;
  if (b < 0x80) n = 0;
  else if ((b & 0xE0) == 0xC0) n = 1;
  else if ((b & 0xF0) == 0xE0) n = 2;
  else if ((b & 0xF8) == 0xF0) n = 3;
  else return false;
  // i + n is the index of the last byte needed: a lone 0xC2 at the end of the text gives n = 1 and
  // is refused before s[i + k] reads past it. On failure i stays where it was.
  if (i + static_cast<std::size_t>(n) >= s.size()) return false;
  // Strips the length bits of the lead byte. For C2 A0 the mask is 0x7F >> 2 = 0x1F, leaving 2,
  // and the loop makes (2 << 6) | 0x20 = 0xA0.
  cp = n == 0 ? b : (b & (0x7F >> (n + 1)));
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(n) + 1;
  return true;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int base64_value(char32_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

// OpenSSL calls this only when the client sends an ALPN list; a client without one goes on with no
// protocol chosen.
int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                  void*) {
  // Wire form: a length byte, 8, then the 8 characters. It is static because the pointer handed
  // back through out may point into it and is read after the return.
  static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, ours, sizeof ours, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // the client offers protocols, none of them ours
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

// The freeing function is part of the type, so the smart pointers below need no deleter argument.
// It has to return void, which BIO_free_all does and BIO_free does not.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

bool add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it fills both places.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

shell::Result<std::string> pem_decode(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  auto b = text.find(begin);
  if (b == std::string_view::npos) return shell::err("no " + std::string(label) + " in pem");
  auto body_start = b + begin.size();
  auto e = text.find(end, body_start);
  if (e == std::string_view::npos) return shell::err("unterminated " + std::string(label));
  std::string_view body = text.substr(body_start, e - body_start);
  std::string out;
  // acc gathers six bits a character and gives a byte whenever eight are there. For TWFu: T = 19
  // and W = 22 make 1238 in 12 bits, 1238 >> 4 = 77 is 'M', and the 4 bits left start 'a'. Bits
  // shifted out at the top of acc have already been written.
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    char32_t cp;
    if (!next_code_point(body, i, cp)) return shell::err("bad base64 in " + std::string(label));
    if (unicode_space(cp)) continue;
    // Padding ends the data: what follows it is not read, and the bits still waiting in acc are
    // dropped. TWE= gives two bytes and leaves 2 bits.
    if (cp == '=') break;
    int v = base64_value(cp);
    if (v < 0) return shell::err("bad base64 in " + std::string(label));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

shell::Result<PemPair> generate_identity() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return shell::err(openssl_error("cannot make an ECDSA P-256 key"));
  X509Ptr cert(X509_new());
  if (!cert) return shell::err(openssl_error("cannot make a certificate"));
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  // A random positive 127-bit serial number.
  std::array<unsigned char, 16> serial{};
  if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
    return shell::err(openssl_error("no random bytes for the serial number"));
  // With the top bit set, DER would need a leading zero byte to keep the number positive, 17 bytes
  // in place of 16.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) {
    BN_free(bn);
    return shell::err(openssl_error("cannot set the serial number"));
  }
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Kavrel cashier LAN server"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20240101000000Z") ||
      !ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "21240101000000Z"))
    return shell::err(openssl_error("cannot set the validity"));
  // Before the extensions: the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key.get());
  if (!add_ext(cert.get(), NID_subject_alt_name, "DNS:kavrel-cashier.local") ||
      !add_ext(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_ext(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !add_ext(cert.get(), NID_subject_key_identifier, "hash"))
    return shell::err(openssl_error("cannot add the certificate's extensions"));
  // Last, since the signature covers the fields set above. X509_sign returns the signature's size,
  // so success is any positive number, not 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return shell::err(openssl_error("cannot sign the certificate"));

  BioPtr cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
  // The key is written unencrypted as PKCS#8, whose label PRIVATE KEY is the one build_tls looks
  // for.
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return shell::err(openssl_error("cannot write the PEM texts"));
  return PemPair{bio_text(cb.get()), bio_text(kb.get())};
}

shell::Result<LanTls> build_tls(std::string_view cert_pem, std::string_view key_pem) {
  auto cert_der = pem_decode(cert_pem, "CERTIFICATE");
  if (!cert_der) return std::move(cert_der).take_error();
  auto key_der = pem_decode(key_pem, "PRIVATE KEY");
  if (!key_der) return std::move(key_der).take_error();

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(cert_der->data()), cert_der->size(), digest);

  // d2i_X509 moves the pointer it is given past what it read, so it gets a separate one.
  const auto* cp = reinterpret_cast<const unsigned char*>(cert_der->data());
  X509Ptr cert(d2i_X509(nullptr, &cp, static_cast<long>(cert_der->size())));
  if (!cert) return shell::err(openssl_error("the certificate does not parse"));
  const auto* kp = reinterpret_cast<const unsigned char*>(key_der->data());
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(key_der->size()));
  if (!p8) return shell::err(openssl_error("the private key is not PKCS#8"));
  // The key does not keep p8, so p8 is freed at once, before the null check can return.
  PkeyPtr key(EVP_PKCS82PKEY(p8));
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!key) return shell::err(openssl_error("the private key does not parse"));

  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(native, cert.get()) != 1) return shell::err(openssl_error("the TLS layer refuses the certificate"));
  // With the certificate already in place, this call can itself refuse a key of another pair; the
  // check after it confirms the match.
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1) return shell::err(openssl_error("the TLS layer refuses the key"));
  if (SSL_CTX_check_private_key(native) != 1) return shell::err(openssl_error("the key does not belong to the certificate"));
  SSL_CTX_set_alpn_select_cb(native, select_http11, nullptr);
  return LanTls{hex(digest, sizeof digest), std::move(ctx)};
}

shell::Result<LanTls> load_or_create_tls(const fs::path& dir) {
  auto log = shell::log::get("app_lib::lan");
  const fs::path cert_file = dir / "cert.pem", key_file = dir / "key.pem";
  auto cert = read_text(cert_file);
  auto key = read_text(key_file);
  // A missing file or malformed UTF-8 goes straight to a new pair, without the warning below.
  if (cert && key && valid_utf8(*cert) && valid_utf8(*key)) {
    auto loaded = build_tls(*cert, *key);
    if (loaded) {
      // A key file that others can read (an old copy, a restore) is tightened, not trusted as is.
      struct stat st {};
      // 077 covers all group and other bits: 0640 & 077 = 040 leads to 0600, while 0600 & 077 = 0
      // leaves the file alone.
      if (::stat(key_file.c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(key_file.c_str(), 0600);
      return loaded;
    }
    log->warn("[lan] certificate files unusable ({}), making a new certificate", loaded.error());
  }
  auto pair = generate_identity();
  if (!pair) return std::move(pair).take_error();
  // Certificate first, then key, each replaced whole: an interruption between the two leaves a
  // pair that does not load, which the next start replaces.
  if (auto w = store::write_file_atomic(cert_file, pair->cert, 0644); !w) return std::move(w).take_error();
  if (auto w = store::write_file_atomic(key_file, pair->key, 0600); !w) return std::move(w).take_error();
  return build_tls(pair->cert, pair->key);
}

}  // namespace lan::tls
