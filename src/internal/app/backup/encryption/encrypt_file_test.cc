#include "backup/encryption/encrypt_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup/encryption/decrypt_file.h"
#include "backup/encryption/encryption_format.h"
#include "backup/encryption/private_key_file.h"
#include "backup/encryption/recipient_key.h"
#include "support/test_files.h"

namespace korvalen {
namespace encrypt_file_test {

using testing::filesIn;
using testing::pathExists;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

constexpr std::size_t kMiB4 = 4194304;

std::uint64_t bigEndianAt(const std::string& bytes, std::size_t offset,
                          std::size_t size) {
  return encryption::getBigEndian(
      reinterpret_cast<const unsigned char*>(bytes.data()) + offset, size);
}

// Plaintext that differs from chunk to chunk, so that a chunk in the wrong
// place would show.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  }
  return text;
}

struct Chunk {
  std::string nonce;
  std::uint64_t sealedLength;
};

// The chunks as the layout places them.
std::vector<Chunk> chunksOf(const std::string& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = encryption::kHeaderSize; at + 16 <= file.size();) {
    Chunk chunk{file.substr(at, 12), bigEndianAt(file, at + 12, 4)};
    chunks.push_back(chunk);
    at += 16 + chunk.sealedLength;
  }
  return chunks;
}

// A recipient key pair made the way an operator makes it.
class Recipient {
 public:
  Recipient() {
    Expected<std::string> pub = generateKeyPairFile(dir_.join("private.pem"));
    if (!pub) throw std::runtime_error(pub.error().message());
    Expected<PublicKey> key = loadPublicKeyFromBase64(*pub);
    if (!key) throw std::runtime_error(key.error().message());
    publicKey_.emplace(std::move(*key));
    Expected<PkeyPtr> priv = loadPrivateKeyFromFile(dir_.join("private.pem"));
    if (!priv) throw std::runtime_error(priv.error().message());
    privateKey_ = std::move(*priv);
  }
  const PublicKey& publicKey() const { return *publicKey_; }
  EVP_PKEY* privateKey() const { return privateKey_.get(); }

 private:
  TempDir dir_;
  std::optional<PublicKey> publicKey_;
  PkeyPtr privateKey_;
};

const Recipient& recipient() {
  static const Recipient* const shared = new Recipient();
  return *shared;
}

struct SizeCase {
  std::size_t size;
  std::vector<std::uint64_t> sealedLengths;
};

class EncryptedSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EncryptedSizes, FollowTheLayoutAndDecryptToTheInput) {
  const SizeCase& c = GetParam();
  TempDir dir;
  const std::string plain = patterned(c.size);
  writeTestFile(dir.join("in"), plain);
  const Context ctx = Context::background();
  ASSERT_TRUE(encryptFile(ctx, dir.join("in"), dir.join("in.enc"),
                          recipient().publicKey())
                  .ok());
  const std::string file = readTestFile(dir.join("in.enc"));
  ASSERT_GE(file.size(), encryption::kHeaderSize);
  EXPECT_EQ(file[0], '\x02');
  EXPECT_EQ(file[1], '\x04');
  EXPECT_EQ(bigEndianAt(file, 66, 4), kMiB4);
  EXPECT_EQ(bigEndianAt(file, 70, 8), c.size);
  EXPECT_EQ(bigEndianAt(file, 78, 8), c.sealedLengths.size());
  std::vector<std::uint64_t> sealed;
  std::set<std::string> nonces;
  std::size_t expectedSize = encryption::kHeaderSize;
  for (const Chunk& chunk : chunksOf(file)) {
    sealed.push_back(chunk.sealedLength);
    nonces.insert(chunk.nonce);
    expectedSize += 16 + chunk.sealedLength;
  }
  EXPECT_EQ(sealed, c.sealedLengths);
  EXPECT_EQ(nonces.size(), sealed.size()) << "a nonce was used twice";
  EXPECT_EQ(file.size(), expectedSize);
  struct stat info {};
  ASSERT_EQ(::stat(dir.join("in.enc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(decryptFile(ctx, dir.join("in.enc"), dir.join("out"),
                          recipient().privateKey())
                  .ok());
  EXPECT_TRUE(readTestFile(dir.join("out")) == plain);
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"in", "in.enc", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    EncryptFile, EncryptedSizes,
    ::testing::Values(SizeCase{0, {}}, SizeCase{1, {17}},
                      SizeCase{kMiB4, {kMiB4 + 16}},
                      SizeCase{kMiB4 + 1, {kMiB4 + 16, 17}},
                      SizeCase{2 * kMiB4 + 5, {kMiB4 + 16, kMiB4 + 16, 21}}),
    [](const auto& info) { return "Size" + std::to_string(info.param.size); });

TEST(EncryptFile, AnEmptyInputGivesTheHeaderAlone) {
  TempDir dir;
  writeTestFile(dir.join("in"), "");
  ASSERT_TRUE(encryptFile(Context::background(), dir.join("in"),
                          dir.join("in.enc"), recipient().publicKey())
                  .ok());
  const std::string file = readTestFile(dir.join("in.enc"));
  EXPECT_EQ(file.size(), 86u);
  EXPECT_EQ(bigEndianAt(file, 78, 8), 0u);
}

TEST(EncryptFile, TwoEncryptionsOfOneFileShareNothing) {
  TempDir dir;
  writeTestFile(dir.join("in"), patterned(1000));
  const Context ctx = Context::background();
  for (const char* out : {"a.enc", "b.enc"}) {
    ASSERT_TRUE(
        encryptFile(ctx, dir.join("in"), dir.join(out), recipient().publicKey())
            .ok());
  }
  const std::string a = readTestFile(dir.join("a.enc"));
  const std::string b = readTestFile(dir.join("b.enc"));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a.substr(1, 65), b.substr(1, 65)) << "ephemeral key reused";
  EXPECT_NE(chunksOf(a)[0].nonce, chunksOf(b)[0].nonce);
  EXPECT_NE(a.substr(102), b.substr(102));
}

TEST(EncryptFile, AFailedCallLeavesNoOutputAndReplacesNothing) {
  TempDir dir;
  writeTestFile(dir.join("in"), patterned(100));
  writeTestFile(dir.join("taken.enc"), "someone else's");
  const Context ctx = Context::background();
  Error taken = encryptFile(ctx, dir.join("in"), dir.join("taken.enc"),
                            recipient().publicKey());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.message(), "failed to create output file: open " +
                                 dir.join("taken.enc") + ": file exists");
  EXPECT_EQ(readTestFile(dir.join("taken.enc")), "someone else's");

  Error missing = encryptFile(ctx, dir.join("absent"), dir.join("absent.enc"),
                              recipient().publicKey());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "failed to open input file: open " +
                                   dir.join("absent") +
                                   ": no such file or directory");

  auto [cancelledCtx, cancel] = withCancel(ctx);
  cancel();
  ASSERT_FALSE(encryptFile(cancelledCtx, dir.join("in"), dir.join("c.enc"),
                           recipient().publicKey())
                   .ok());
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in", "taken.enc"}));
}

// Writing runs on a thread of its own: a disk that fills up after a few
// chunks must fail the call (not hang it), name the chunk, and leave no
// output behind.
TEST(EncryptFile, ADiskFillingUpMidwayFailsAndLeavesNoOutput) {
  TempDir dir;
  writeTestFile(dir.join("in"), patterned(6 * kMiB4 + 7));
  const std::string full = dir.join("full");
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=10m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  Error err = encryptFile(Context::background(), dir.join("in"),
                          full + "/out.enc", recipient().publicKey());
  std::vector<std::string> left = filesIn(full);
  ::umount2(full.c_str(), MNT_DETACH);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("failed to write chunk 2"), std::string::npos)
      << err.message();
  EXPECT_NE(err.message().find("no space left on device"), std::string::npos)
      << err.message();
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A file changed after encryption, as the decryption meets it.
struct TamperCase {
  std::string name;
  std::function<void(std::string&)> change;
  std::string error;  // a part of the message
};

class TamperedFiles : public ::testing::TestWithParam<TamperCase> {};

TEST_P(TamperedFiles, FailToDecryptAndLeaveNoOutput) {
  const TamperCase& c = GetParam();
  TempDir dir;
  writeTestFile(dir.join("in"), patterned(kMiB4 + 1));
  const Context ctx = Context::background();
  ASSERT_TRUE(encryptFile(ctx, dir.join("in"), dir.join("in.enc"),
                          recipient().publicKey())
                  .ok());
  std::string file = readTestFile(dir.join("in.enc"));
  c.change(file);
  writeTestFile(dir.join("bad.enc"), file);
  Error err = decryptFile(ctx, dir.join("bad.enc"), dir.join("out"),
                          recipient().privateKey());
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"bad.enc", "in", "in.enc"}));
}

// Offsets in a file of 4 MiB + 1 bytes of plaintext.
constexpr std::size_t kFirstBody = 86 + 16;
constexpr std::size_t kSecondChunk = kFirstBody + kMiB4 + 16;

INSTANTIATE_TEST_SUITE_P(
    DecryptFile, TamperedFiles,
    ::testing::Values(
        TamperCase{"FlippedByteInTheFirstChunk",
                   [](std::string& f) { f[kFirstBody + 1000] ^= 1; },
                   "chunk 0 failed authentication"},
        TamperCase{"FlippedTagOfTheLastChunk",
                   [](std::string& f) { f.back() ^= 0x80; },
                   "chunk 1 failed authentication"},
        TamperCase{"FlippedNonce", [](std::string& f) { f[kSecondChunk] ^= 1; },
                   "chunk 1 failed authentication"},
        TamperCase{"OtherEphemeralKey", [](std::string& f) { f[40] ^= 1; },
                   "ephemeral key"},
        TamperCase{"Truncated", [](std::string& f) { f.pop_back(); },
                   "truncated in chunk 1"},
        TamperCase{"LastChunkCut",
                   [](std::string& f) { f.resize(kSecondChunk); },
                   "truncated in chunk 1 header"},
        TamperCase{"ExtraChunk",
                   [](std::string& f) { f += f.substr(kSecondChunk); },
                   "unexpected data after the last of 2 chunks"},
        TamperCase{"ShortLastChunkMovedFirst",
                   [](std::string& f) {
                     f = f.substr(0, 86) + f.substr(kSecondChunk) +
                         f.substr(86, kSecondChunk - 86);
                   },
                   "chunk 0 has sealed length 17 (expected 4194320)"},
        TamperCase{"SizeLoweredToOneChunk",
                   [](std::string& f) {
                     f[77] = 0;  // plaintext size 4194304
                     f[85] = 1;  // one chunk
                   },
                   "unexpected data after the last of 1 chunks"},
        TamperCase{"CountDisagreesWithSize", [](std::string& f) { f[85] = 3; },
                   "the header gives 3 chunks for 4194305 bytes"},
        TamperCase{"OtherVersion", [](std::string& f) { f[0] = 1; },
                   "unsupported format version 1"}),
    [](const auto& info) { return info.param.name; });

TEST(DecryptFile, AnotherKeyFailsAndAnExistingOutputIsKept) {
  TempDir dir;
  writeTestFile(dir.join("in"), patterned(10));
  const Context ctx = Context::background();
  ASSERT_TRUE(encryptFile(ctx, dir.join("in"), dir.join("in.enc"),
                          recipient().publicKey())
                  .ok());
  Recipient other;
  Error wrongKey =
      decryptFile(ctx, dir.join("in.enc"), dir.join("out"), other.privateKey());
  ASSERT_FALSE(wrongKey.ok());
  EXPECT_NE(wrongKey.message().find("chunk 0 failed authentication"),
            std::string::npos)
      << wrongKey.message();
  EXPECT_FALSE(pathExists(dir.join("out")));

  writeTestFile(dir.join("out"), "kept");
  ASSERT_FALSE(decryptFile(ctx, dir.join("in.enc"), dir.join("out"),
                           recipient().privateKey())
                   .ok());
  EXPECT_EQ(readTestFile(dir.join("out")), "kept");
}

TEST(KeyPairFile, IsOwnerOnlyAndNeverWrittenOverAnything) {
  TempDir dir;
  const std::string path = dir.join("key.pem");
  Expected<std::string> pub = generateKeyPairFile(path);
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  EXPECT_EQ(pub->size(), 88u);
  EXPECT_TRUE(loadPublicKeyFromBase64(*pub).ok());
  const std::string pem = readTestFile(path);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Expected<std::string> again = generateKeyPairFile(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(readTestFile(path), pem);

  writeTestFile(dir.join("target"), "target");
  ASSERT_EQ(::symlink(dir.join("target").c_str(), dir.join("link").c_str()), 0);
  ASSERT_FALSE(generateKeyPairFile(dir.join("link")).ok());
  EXPECT_EQ(readTestFile(dir.join("target")), "target");

  writeTestFile(dir.join("public.pem"), *pub);
  Expected<PkeyPtr> notPrivate = loadPrivateKeyFromFile(dir.join("public.pem"));
  ASSERT_FALSE(notPrivate.ok());
  EXPECT_TRUE(notPrivate.error().message().starts_with(
      "invalid private key file " + dir.join("public.pem") + ": "))
      << notPrivate.error().message();
}

}  // namespace encrypt_file_test
}  // namespace korvalen
