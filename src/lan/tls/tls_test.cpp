/*
 * Runs the identity code against real files in temporary folders. A first load_or_create_tls makes
 * a pair; a second call on the same folder then shows, by comparing fingerprints, whether that
 * pair was reused or replaced. The decoder is tested apart, through a table of texts.
 */
#include "lan/tls/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using lan::tls::pem_decode;

namespace {
// The destructor clears the folder even when an ASSERT leaves the test early.
struct Dir {
  fs::path path = fs::temp_directory_path() / ("lan-tls-" + std::to_string(std::random_device{}()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
};
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Truncates an existing file; the temporary stream closes at the end of the statement, so the next
// read sees all the bytes.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
}  // namespace

TEST(Tls, PemDecodeTable) {
  const std::string body = "TWFu";  // "Man"
  struct Case {
    std::string text;
    std::string result;  // bytes, or the error text
    bool ok;
  };
  // The literal is split after \xA0 because F would otherwise count as a further hex digit of the
  // escape. In the row with TWE= the '*' raises no error, since decoding stops at the padding.
  const std::vector<Case> cases = {
      {"-----BEGIN X-----\nTWFu\n-----END X-----\n", "Man", true},
      {"junk before\r\n-----BEGIN X-----\r\nTW\r\nFu\r\n-----END X-----\r\n-----BEGIN X-----\nQUJD\n-----END X-----", "Man", true},
      {"-----BEGIN X-----\nTWE=*ignored\n-----END X-----", "Ma", true},
      {"-----BEGIN X-----\n\tT W\xC2\xA0" "Fu\n-----END X-----", "Man", true},
      {"", "no X in pem", false},
      {"-----BEGIN Y-----\nTWFu\n-----END Y-----", "no X in pem", false},
      {"-----BEGIN X-----\nTWFu\n", "unterminated X", false},
      {"-----BEGIN X-----\nTW*u\n-----END X-----", "bad base64 in X", false},
  };
  for (const auto& c : cases) {
    auto r = pem_decode(c.text, "X");
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << c.text;
  }
  (void)body;
}

TEST(Tls, MadeOnceThenReused) {
  Dir d;
  auto first = lan::tls::load_or_create_tls(d.path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->fingerprint.size(), 64u);
  EXPECT_EQ(fs::status(d.path / "key.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(d.path / "cert.pem.tmp"));
  auto again = lan::tls::load_or_create_tls(d.path);
  ASSERT_TRUE(again.ok());
  // A new pair has a random key and serial, so equal fingerprints mean the second call used the
  // files.
  EXPECT_EQ(again->fingerprint, first->fingerprint);

  // The certificate's fields.
  auto pem = read(d.path / "cert.pem");
  // The BIO reads pem in place without a copy, so pem has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_TRUE(cert);
  char cn[128];
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Kavrel cashier LAN server");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  // X509_check_host goes by the DNS alternative name here, not by the CN, which holds a title and
  // no host.
  EXPECT_EQ(X509_check_host(cert, "kavrel-cashier.local", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(cert), 0);
  ASN1_TIME* start = ASN1_TIME_new();
  ASN1_TIME_set_string_X509(start, "20240101000000Z");
  ASN1_TIME* end = ASN1_TIME_new();
  ASN1_TIME_set_string_X509(end, "21240101000000Z");
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(cert), start), 0);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(cert), end), 0);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  char group[64];
  size_t n = 0;
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &n);
  // OpenSSL's name for the curve P-256.
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  ASN1_TIME_free(start);
  ASN1_TIME_free(end);
  X509_free(cert);
}

TEST(Tls, PairsThatDoNotLoadAreReplaced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  // The rows fail at different steps: half a certificate has no end marker, the foreign key parses
  // but does not match, and index 40 lies in the base64, since the begin line and its newline take
  // 28 characters.
  const std::vector<Case> cases = {
      {"key deleted", [](const fs::path& d) { fs::remove(d / "key.pem"); }},
      {"certificate empty", [](const fs::path& d) { write(d / "cert.pem", ""); }},
      {"certificate cut short", [](const fs::path& d) { auto t = read(d / "cert.pem"); write(d / "cert.pem", t.substr(0, t.size() / 2)); }},
      {"key of another pair", [](const fs::path& d) { write(d / "key.pem", lan::tls::generate_identity()->key); }},
      {"asterisk in the certificate", [](const fs::path& d) { auto t = read(d / "cert.pem"); t[40] = '*'; write(d / "cert.pem", t); }},
  };
  for (const auto& c : cases) {
    Dir d;
    auto first = lan::tls::load_or_create_tls(d.path);
    ASSERT_TRUE(first.ok());
    c.damage(d.path);
    auto next = lan::tls::load_or_create_tls(d.path);
    ASSERT_TRUE(next.ok()) << c.what << ": " << next.error();
    EXPECT_NE(next->fingerprint, first->fingerprint) << c.what;
    // A third call shows that the replacement was also written as a pair that loads, not just
    // returned.
    auto after = lan::tls::load_or_create_tls(d.path);
    EXPECT_EQ(after->fingerprint, next->fingerprint) << c.what;
  }
}

TEST(Tls, AKeyOthersCanReadIsTightened) {
  Dir d;
  ASSERT_TRUE(lan::tls::load_or_create_tls(d.path).ok());
  // Mode 0604: the pair still loads, so the second call takes the reuse path and has only the mode
  // to change.
  fs::permissions(d.path / "key.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(lan::tls::load_or_create_tls(d.path).ok());
  EXPECT_EQ(fs::status(d.path / "key.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Tls, NoUsablePairMeansAnError) {
  Dir d;
  // A folder in the certificate's place can neither be read as a certificate nor be replaced by a
  // file, whatever rights the test runs with.
  fs::create_directories(d.path / "cert.pem");
  auto r = lan::tls::load_or_create_tls(d.path);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cert.pem"), std::string::npos) << r.error();
}
