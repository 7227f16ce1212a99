#include "backup/encryption/decrypt_file.h"

#include "backup/encryption/decrypting_reader.h"
#include "backup/encryption/fd_io.h"
#include "backup/encryption/pending_file.h"

namespace korvalen {
namespace {

Error decryptInto(const Context& ctx, const std::string& input,
                  const std::string& output, EVP_PKEY* privateKey) {
  // Refused before any work: the name is checked again when publishing.
  Expected<PendingFile> out = PendingFile::create(output);
  if (!out) return wrapError(out.error(), "failed to create output file");
  Expected<std::unique_ptr<DecryptingReader>> reader =
      DecryptingReader::open(input, privateKey);
  if (!reader) return reader.error();
  while (true) {
    if (Error err = ctx.err()) return err;
    Expected<std::string_view> chunk = (*reader)->nextChunk();
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (Error err = writeFull(out->fd(), chunk->data(), chunk->size())) {
      return wrapf(err, "failed to write {}", output);
    }
  }
  if (Error err = out->publish()) {
    return wrapError(err, "failed to write output file");
  }
  return Error();
}

}  // namespace

Error decryptFile(const Context& ctx, const std::string& input,
                  const std::string& output, EVP_PKEY* privateKey) {
  return wrapf(decryptInto(ctx, input, output, privateKey),
               "failed to decrypt {}", input);
}

}  // namespace korvalen
