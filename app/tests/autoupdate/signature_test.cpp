/*
 * Checks signature verification on files written into a temporary home. The first test starts from
 * one accepted combination of file, signature and public key, then spoils one of them at a time.
 * The second goes through the path-based entry, where the signature comes from a file next to the
 * installer.
 */
#include "kelmora/autoupdate/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "release_server.hpp"

namespace kelmora::autoupdate {
namespace {

TEST(VerifySignature, AcceptsOnlyTheKeysSignatureOfTheExactBytes) {
  kelmora_common::testing::TempHome home;
  testing::SigningKey key, other;
  auto file = home.root() / "installer.run";
  std::ofstream(file) << "payload";
  const auto sig = key.sign("payload");

  EXPECT_TRUE(verify_signature(file, sig, key.public_key()));
  EXPECT_FALSE(verify_signature(file, other.sign("payload"), key.public_key()));
  EXPECT_FALSE(verify_signature(file, sig, other.public_key()));
  EXPECT_FALSE(verify_signature(file, sig.substr(1), key.public_key()));
  EXPECT_FALSE(verify_signature(file, sig, "not base64!"));
  EXPECT_FALSE(verify_signature(file, sig, kDefaultUpdatePublicKey));

  // Reopening truncates the file, so it now holds seven bytes again with just the last letter
  // changed. The message check shows that the mismatch itself was reported, not a read or decoding
  // error.
  std::ofstream(file) << "payloaD";
  auto tampered = verify_signature(file, sig, key.public_key());
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(), "signature does not match the release key");

  auto empty = home.root() / "empty";
  // Opening the stream creates a zero-length file, which verifies like any other content; a
  // missing file fails.
  std::ofstream(empty).flush();
  EXPECT_TRUE(verify_signature(empty, key.sign(""), key.public_key()));
  EXPECT_FALSE(verify_signature(home.root() / "missing", sig, key.public_key()));
}

TEST(VerifySignature, SignedFileReadsTheDetachedSignatureBesideIt) {
  kelmora_common::testing::TempHome home;
  testing::SigningKey key;
  auto file = home.root() / "kelmora-0.1.6.run";
  std::ofstream(file) << "bytes";
  EXPECT_FALSE(verify_signed_file(file, key.public_key()));  // no signature yet
  std::ofstream(signature_path(file), std::ios::binary) << key.sign("bytes");
  EXPECT_EQ(signature_path(file).filename(), "kelmora-0.1.6.run.sig");
  EXPECT_TRUE(verify_signed_file(file, key.public_key()));
}

}  // namespace
}  // namespace kelmora::autoupdate
