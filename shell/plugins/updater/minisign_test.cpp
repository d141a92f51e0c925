// Signatures made by Debian's minisign (legacy and prehashed) against the verifier.
#include "minisign.hpp"

#include <gtest/gtest.h>

#include "testing/helpers.hpp"

namespace {

using namespace updater;
using updater::testing::KeyPair;
using updater::testing::TempDir;

// Members are built in the order they are declared, so dir has to stay first: both key pairs and
// the package file take their paths from it, and it is destroyed last, removing them all. KeyPair
// runs the minisign tool and throws if that fails, so these tests need it on the PATH.
struct Signed {
  TempDir dir;
  KeyPair key{dir.path / "key"};
  KeyPair other{dir.path / "other"};
  // The explicit length keeps the NUL byte in the data: 14 characters of text and 3 binary bytes
  // make 17. Without it the literal would end at the NUL.
  std::string data = std::string("package bytes \x00\x01\x02", 17) + std::string(100000, 'x');
  std::filesystem::path file = dir.path / "package.bin";
  Signed() { updater::testing::write_file(file, data); }
};

TEST(Minisign, AcceptsBothFormsThatMinisignWrites) {
  Signed s;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig_text = s.key.sign(s.file, legacy, "timestamp:1 file:package.bin");
    auto key = minisign::parse_public_key(s.key.pubkey);
    ASSERT_TRUE(key) << key.error();
    // The service sends the file base64-encoded; the plain text is read as well.
    for (const auto& form : {updater::testing::base64(sig_text), sig_text}) {
      auto sig = minisign::parse_signature(form);
      ASSERT_TRUE(sig) << sig.error();
      // The flag comes from the algorithm bytes inside the signature text, so it has to be the
      // opposite of the legacy switch given to the tool.
      EXPECT_EQ(sig->prehashed, !legacy);
      EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package.bin");
      auto v = minisign::verify(*key, *sig, s.data);
      EXPECT_TRUE(v) << v.error();
    }
  }
}

TEST(Minisign, RefusesWhatDoesNotHold) {
  Signed s;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig_text = s.key.sign(s.file, legacy);
    auto key = *minisign::parse_public_key(s.key.pubkey);
    auto other = *minisign::parse_public_key(s.other.pubkey);
    auto sig = *minisign::parse_signature(sig_text);

    std::string tampered = s.data;
    // One flipped bit turns "package" into "packafe" and leaves the length as it was.
    tampered[5] ^= 1;
    auto r = minisign::verify(key, sig, tampered);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("does not match its signature"), std::string::npos) << r.error();

    r = minisign::verify(key, sig, s.data.substr(0, s.data.size() - 1));
    EXPECT_FALSE(r);

    // An honest signature checked with the wrong key must be reported as a key mismatch, not as a
    // damaged package.
    r = minisign::verify(other, sig, s.data);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("signed with another key"), std::string::npos) << r.error();

    // Same key id, other key bytes: the signature itself fails.
    auto impostor = other;
    impostor.key_id = key.key_id;
    EXPECT_FALSE(minisign::verify(impostor, sig, s.data));

    // Only the trusted comment changes here, so the package's own signature still holds and the
    // refusal has to come from the global signature.
    auto forged = sig;
    forged.trusted_comment += " (edited)";
    r = minisign::verify(key, forged, s.data);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("trusted comment"), std::string::npos) << r.error();
  }
}

TEST(Minisign, ReadsOnlyWellFormedTexts) {
  Signed s;
  std::string sig_text = s.key.sign(s.file);
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream ss(sig_text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
  }();
  // The cases below pick lines by index: untrusted comment, signature, trusted comment, global
  // signature.
  ASSERT_EQ(lines.size(), 4u);
  std::string bad_alg = lines[1];
  {
    std::string raw;
    ASSERT_TRUE(minisign::base64_decode(bad_alg, raw));
    // The decoded line starts with two algorithm bytes. Changing the second keeps the base64 and
    // the length valid, so only the algorithm check can refuse it.
    raw[1] = 'X';
    bad_alg = updater::testing::base64(raw);
  }
  // Each text is paired with a fragment of the error it must give, so a refusal for the wrong
  // reason fails the test as well.
  const std::vector<std::pair<std::string, std::string>> signatures = {
      {"", "has no signature"},
      {"   \n", "has no signature"},
      {"not a signature", "not a minisign signature"},
      {lines[0] + "\n" + lines[1] + "\n", "not a minisign signature"},
      {lines[0] + "\n!!!\n" + lines[2] + "\n" + lines[3] + "\n", "not a minisign signature"},
      {lines[0] + "\n" + lines[1] + "\nno comment\n" + lines[3] + "\n", "not a minisign signature"},
      {lines[0] + "\n" + bad_alg + "\n" + lines[2] + "\n" + lines[3] + "\n", "unknown algorithm"},
  };
  for (const auto& [text, why] : signatures) {
    SCOPED_TRACE(text);
    auto r = minisign::parse_signature(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
  }
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"", "No update public key is configured"},
      {"bm90IGEga2V5", "not a minisign public key"},
      {updater::testing::base64("untrusted comment: x\nRWQshort\n"), "not a minisign public key"},
  };
  for (const auto& [text, why] : keys) {
    SCOPED_TRACE(text);
    auto r = minisign::parse_public_key(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
  }
  // The key file's text and its key line alone are read too.
  auto file = updater::testing::read_file(s.key.pub_file);
  EXPECT_TRUE(minisign::parse_public_key(file));
  // Cutting after the first newline drops the comment line and leaves the key line alone.
  EXPECT_TRUE(minisign::parse_public_key(file.substr(file.find('\n') + 1)));
}

}  // namespace
