/*
 * Encrypts files of several sizes with encryptFile to a recipient whose key pair a Python script
 * makes, then has that script decrypt the result and print its SHA-256, which must equal the
 * digest taken while writing the input. The sizes cover an empty file, one byte, exactly one
 * chunk, one byte past a chunk, and many chunks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "backup/encryption/encrypt_file.h"
#include "backup/encryption/encryption_format.h"
#include "backup/encryption/recipient_key.h"
#include "core/sha256.h"
#include "support/run_process.h"
#include "support/test_files.h"

namespace korvalen {
namespace independent_decryptor_test {

using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;

// 1048576 bytes; four of them equal kChunkSize.
constexpr std::size_t kMiB = 1 << 20;

// Debian's Python, where python3-cryptography is importable.
const char* const kPython = "/usr/bin/python3";

std::string decryptorScript() {
  return std::string(KORVALEN_SOURCE_DIR) + "/tests/python/backup_decryptor.py";
}

ProcessResult runDecryptor(const std::vector<std::string>& args) {
  // -B keeps Python from writing bytecode files beside the script.
  std::vector<std::string> all{"-B", decryptorScript()};
  all.insert(all.end(), args.begin(), args.end());
  testing::ProcessRequest request;
  request.program = kPython;
  request.args = all;
  return runProcess(request);
}

// Writes `size` bytes that differ from block to block and returns their
// SHA-256.
std::string writeInput(const std::string& path, std::size_t size) {
  Expected<Sha256> digest = Sha256::start();
  if (!digest) throw std::runtime_error(digest.error().message());
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, '\0');
  // round counts the 1 MiB blocks written so far and feeds the fill pattern.
  for (std::size_t done = 0, round = 0; done < size; ++round) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      // Only every eighth byte is set, to round * 7 + i / 8 cut to a char; round 0 puts 0, 1, 2 at
      // bytes 0, 8, 16 and round 1 puts 7, 8, 9 there, so consecutive blocks differ.
      block[i] = static_cast<char>(round * 7 + i / 8);
    }
    // The last block is cut short: for 4 MiB + 1 bytes, rounds 0 to 3 write full blocks and round
    // 4 writes one byte.
    const std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    if (Error err = digest->add(std::string_view(block.data(), n))) {
      throw std::runtime_error(err.message());
    }
    done += n;
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  Expected<std::string> raw = digest->finish();
  if (!raw) throw std::runtime_error(raw.error().message());
  // Hex, to match the script's printed digest.
  return lowerHex(*raw);
}

class IndependentDecryptor : public ::testing::TestWithParam<std::size_t> {};

// The recipient's key pair is made by the other implementation, so the
// key file form, ECDH, the derivation with the build's label, the layout
// and the sealing are all checked against it.
TEST_P(IndependentDecryptor, ReadsWhatTheToolWrites) {
  TempDir dir;
  // The script writes the private key as PEM and the public key in the key-file form that
  // loadPublicKeyFromFile reads.
  ProcessResult keys = runDecryptor(
      {"keygen", dir.join("recipient.pem"), dir.join("recipient.pub")});
  ASSERT_EQ(keys.exitStatus, 0) << keys.err;
  Expected<PublicKey> recipient =
      loadPublicKeyFromFile(dir.join("recipient.pub"));
  ASSERT_TRUE(recipient.ok()) << recipient.error().message();

  const std::string digest = writeInput(dir.join("archive"), GetParam());
  ASSERT_TRUE(encryptFile(Context::background(), dir.join("archive"),
                          dir.join("archive.enc"), *recipient)
                  .ok());
  // The build's label is passed to the script, since the derivation uses it as HKDF info.
  ProcessResult decrypted =
      runDecryptor({"decrypt", dir.join("recipient.pem"),
                    std::string(encryption::derivationLabel()),
                    dir.join("archive.enc"), dir.join("decrypted")});
  ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.err;
  // The script prints the hex digest of what it decrypted, followed by a newline.
  EXPECT_EQ(decrypted.out, digest + "\n");
}

// 4 MiB and 4 MiB + 1 sit on either side of the chunk size, giving one and two chunks.
INSTANTIATE_TEST_SUITE_P(BackupEncryption, IndependentDecryptor,
                         ::testing::Values(0, 1, 4 * kMiB, 4 * kMiB + 1,
                                           100 * kMiB),
                         [](const auto& info) {
                           // Test names such as Bytes4194305.
                           return "Bytes" + std::to_string(info.param);
                         });

}  // namespace independent_decryptor_test
}  // namespace korvalen
