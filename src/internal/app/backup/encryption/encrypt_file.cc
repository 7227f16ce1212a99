#include "backup/encryption/encrypt_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "backup/encryption/encryption_format.h"
#include "backup/encryption/fd_io.h"
#include "backup/encryption/gcm_cipher.h"
#include "backup/encryption/key_derivation.h"
#include "backup/encryption/openssl_failure.h"
#include "backup/encryption/pending_file.h"
#include "core/errno_error.h"
#include "core/thread_start.h"
#include "core/unique_fd.h"

namespace korvalen {

Error encryptFile(const Context& ctx, const std::string& input,
                  const std::string& output, const PublicKey& recipient) {
  using namespace encryption;
  UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    return wrapError(fileError("open", input, errno),
                     "failed to open input file");
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) {
    return wrapError(fileError("stat", input, errno),
                     "failed to stat input file");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t chunks = chunkCountFor(size);

  Expected<PkeyPtr> ephemeral = generateP256Key();
  if (!ephemeral) {
    return wrapError(ephemeral.error(), "failed to generate ephemeral key");
  }
  Expected<std::string> ephemeralPoint = publicPointOf(ephemeral->get());
  if (!ephemeralPoint) {
    return wrapError(ephemeralPoint.error(),
                     "failed to generate ephemeral key");
  }
  Expected<SecretBytes> shared =
      ecdhSharedSecret(ephemeral->get(), recipient.pkey());
  // The ephemeral private key is needed for nothing else.
  ephemeral->reset();
  if (!shared) return wrapError(shared.error(), "ECDH key exchange failed");
  Expected<SecretBytes> key = hkdfSha256(*shared);
  *shared = SecretBytes();
  if (!key) return wrapError(key.error(), "key derivation failed");
  Expected<GcmCipher> cipher =
      GcmCipher::create(*key, GcmCipher::Direction::Encrypt);
  *key = SecretBytes();
  if (!cipher) return cipher.error();

  Expected<PendingFile> out = PendingFile::create(output);
  if (!out) return wrapError(out.error(), "failed to create output file");

  unsigned char header[kHeaderSize];
  header[0] = kFormatVersion;
  std::copy(ephemeralPoint->begin(), ephemeralPoint->end(), header + 1);
  putBigEndian(header + 66, kChunkSize, 4);
  putBigEndian(header + 70, size, 8);
  putBigEndian(header + 78, chunks, 8);
  if (Error err = writeFull(out->fd(), header, sizeof header)) {
    return wrapError(err, "failed to write header");
  }

  // Reading, sealing and writing overlap within two chunk buffers: a
  // reader thread fills the next chunk while this thread seals the current
  // one in place, piece by piece, and a writer thread writes each piece out
  // as soon as it is sealed. A buffer holds the chunk header, the plaintext
  // sealed in place, and the tag.
  enum class State { Free, Read, Sealing };
  struct Slot {
    std::vector<unsigned char> buffer =
        std::vector<unsigned char>(kChunkHeaderSize + kChunkSize + kTagSize);
    std::size_t got = 0;
    Error error;
    State state = State::Free;
    std::size_t sealedEnd = 0;  // bytes of `buffer` ready to be written
  };
  constexpr std::uint64_t kSlots = 2;
  // Small enough that writing starts soon after sealing, large enough that
  // the threads do not hand over every few microseconds.
  constexpr std::size_t kSealPiece = 512 * 1024;
  Slot slots[kSlots];
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  Error writeError;
  auto chunkSize = [&](std::uint64_t i) {
    return i + 1 < chunks ? kChunkSize
                          : static_cast<std::size_t>(size - i * kChunkSize);
  };
  auto slotOf = [&](std::uint64_t i) -> Slot& { return slots[i % kSlots]; };
  Expected<std::thread> reader = startThread([&] {
    for (std::uint64_t i = 0; i < chunks; ++i) {
      Slot& slot = slotOf(i);
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stop || writeError || slot.state == State::Free;
        });
        if (slot.state != State::Free || stop || writeError) return;
      }
      Expected<std::size_t> got = readFull(
          in.get(), slot.buffer.data() + kChunkHeaderSize, chunkSize(i));
      std::lock_guard lock(mutex);
      if (got) {
        slot.got = *got;
      } else {
        slot.error = got.error();
      }
      slot.state = State::Read;
      changed.notify_all();
      if (!got) return;
    }
  });
  if (!reader) return wrapError(reader.error(), "failed to start reading");
  Expected<std::thread> writer = startThread([&] {
    for (std::uint64_t i = 0; i < chunks; ++i) {
      Slot& slot = slotOf(i);
      const std::size_t total = kChunkHeaderSize + chunkSize(i) + kTagSize;
      std::size_t written = 0;
      while (written < total) {
        std::size_t end = 0;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] {
            return stop ||
                   (slot.state == State::Sealing && slot.sealedEnd > written);
          });
          if (stop) return;
          end = slot.sealedEnd;
        }
        if (Error err = writeFull(out->fd(), slot.buffer.data() + written,
                                  end - written)) {
          std::lock_guard lock(mutex);
          writeError = wrapf(err, "failed to write chunk {}", i);
          changed.notify_all();
          return;
        }
        written = end;
      }
      std::lock_guard lock(mutex);
      slot.state = State::Free;
      slot.sealedEnd = 0;
      changed.notify_all();
    }
  });
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    reader->join();
    if (writer) writer->join();
    // A read that failed after this thread stopped waiting for it changes
    // nothing: the call has already failed for its own reason.
    for (Slot& slot : slots) consumeError(std::exchange(slot.error, Error()));
  };
  if (!writer) {
    finish();
    return wrapError(writer.error(), "failed to start writing");
  }
  auto markSealed = [&](Slot& slot, std::size_t end) {
    std::lock_guard lock(mutex);
    slot.sealedEnd = end;
    changed.notify_all();
  };
  Error failure = [&]() -> Error {
    for (std::uint64_t i = 0; i < chunks; ++i) {
      if (Error err = ctx.err()) return err;
      Slot& slot = slotOf(i);
      {
        std::unique_lock lock(mutex);
        changed.wait(lock,
                     [&] { return writeError || slot.state == State::Read; });
        if (writeError) break;
      }
      if (slot.error) {
        return wrapf(std::exchange(slot.error, Error()),
                     "failed to read chunk {}", i);
      }
      const std::size_t want = chunkSize(i);
      if (slot.got != want) {
        return errorf(
            "failed to read chunk {}: {} ended after {} of its {} bytes (it "
            "changed while being encrypted)",
            i, input, i * kChunkSize + slot.got, size);
      }
      unsigned char* const nonce = slot.buffer.data();
      unsigned char* const body = slot.buffer.data() + kChunkHeaderSize;
      if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        return wrapf(opensslFailure("random source failed"),
                     "failed to generate IV for chunk {}", i);
      }
      putBigEndian(nonce + kNonceSize, want + kTagSize, 4);
      if (Error err = cipher->beginSeal(nonce)) {
        return wrapf(err, "failed to encrypt chunk {}", i);
      }
      {
        std::lock_guard lock(mutex);
        slot.state = State::Sealing;
        slot.sealedEnd = kChunkHeaderSize;
        changed.notify_all();
      }
      for (std::size_t done = 0; done < want;) {
        const std::size_t piece = std::min(kSealPiece, want - done);
        if (Error err = cipher->sealPart(body + done, piece)) {
          return wrapf(err, "failed to encrypt chunk {}", i);
        }
        done += piece;
        markSealed(slot, kChunkHeaderSize + done);
      }
      if (Error err = cipher->finishSeal(body + want)) {
        return wrapf(err, "failed to encrypt chunk {}", i);
      }
      markSealed(slot, kChunkHeaderSize + want + kTagSize);
    }
    // Every chunk is sealed: wait for the writer to write the last one.
    if (chunks > 0) {
      Slot& last = slotOf(chunks - 1);
      std::unique_lock lock(mutex);
      changed.wait(lock,
                   [&] { return writeError || last.state == State::Free; });
    }
    std::lock_guard lock(mutex);
    return std::exchange(writeError, Error());
  }();
  finish();
  if (failure) {
    consumeError(std::exchange(writeError, Error()));
    return failure;
  }
  unsigned char extra = 0;
  Expected<std::size_t> more = readFull(in.get(), &extra, 1);
  if (!more) return wrapf(more.error(), "failed to read chunk {}", chunks);
  if (*more != 0) {
    return errorf("{} grew beyond its {} bytes while being encrypted", input,
                  size);
  }
  if (Error err = out->publish()) {
    return wrapError(err, "failed to write output file");
  }
  return Error();
}

}  // namespace korvalen
