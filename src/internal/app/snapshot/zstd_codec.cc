/*
 * Compresses each chunk into one zstd frame and reads it back. The zstd contexts live in a private
 * Contexts struct, so the header never includes zstd.h. They are created lazily, on the first
 * compress or decompress, and then reused. Both public overloads of each operation forward to one
 * template, so std::string and byte vectors take the same path. Decompression checks the recorded
 * size against the limit and the frame header before it allocates, and every failure leaves the
 * output empty.
 */
#include "snapshot/zstd_codec.h"

#include <zstd.h>

namespace korvalen::snapshot {

// Owns the two zstd contexts, each freed by zstd's own free function when the codec is destroyed.
struct ZstdCodec::Contexts {
  struct FreeCompression {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };
  struct FreeDecompression {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };
  std::unique_ptr<ZSTD_CCtx, FreeCompression> compression;
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> decompression;
};

// The holder is allocated here, but the zstd contexts inside it stay null until first used.
ZstdCodec::ZstdCodec(int level)
    : level_(level), contexts_(std::make_unique<Contexts>()) {}
// Defaulted here, where Contexts is a complete type, since the unique_ptr needs the full type to
// destroy it.
ZstdCodec::ZstdCodec(ZstdCodec&&) noexcept = default;
ZstdCodec& ZstdCodec::operator=(ZstdCodec&&) noexcept = default;
ZstdCodec::~ZstdCodec() = default;

template <typename Buffer>
Error ZstdCodec::compressTo(std::string_view data, Buffer& frame) {
  // The level is set once, when the context is made; if setting it fails, the context is dropped
  // so the next call starts again.
  if (!contexts_->compression) {
    contexts_->compression.reset(ZSTD_createCCtx());
    if (!contexts_->compression) {
      return makeError("zstd compression: out of memory");
    }
    std::size_t set = ZSTD_CCtx_setParameter(contexts_->compression.get(),
                                             ZSTD_c_compressionLevel, level_);
    if (ZSTD_isError(set)) {
      contexts_->compression.reset();
      return errorf("zstd compression level {}: {}", level_,
                    ZSTD_getErrorName(set));
    }
  }
  // zstd's worst-case bound is always large enough, so compression cannot run out of room; the
  // buffer is then cut to the bytes written.
  frame.resize(ZSTD_compressBound(data.size()));
  std::size_t written =
      ZSTD_compress2(contexts_->compression.get(), frame.data(), frame.size(),
                     data.data(), data.size());
  if (ZSTD_isError(written)) {
    frame.clear();
    return errorf("zstd compression: {}", ZSTD_getErrorName(written));
  }
  frame.resize(written);
  return Error();
}

template <typename Buffer>
Error ZstdCodec::decompressTo(std::string_view frame, std::size_t contentSize,
                              Buffer& content) {
  // Cleared first so that every early return below leaves `content` empty.
  content.clear();
  if (contentSize > kMaxContentSize) {
    return errorf("zstd frame: a content of {} bytes is beyond the limit of {}",
                  contentSize, kMaxContentSize);
  }
  // The size the frame declares, checked before any memory is given to it.
  unsigned long long declared =
      ZSTD_getFrameContentSize(frame.data(), frame.size());
  // An empty input or one that is not a zstd frame ends here, before any allocation.
  if (declared == ZSTD_CONTENTSIZE_ERROR) {
    return makeError("corrupt zstd frame: no valid frame header");
  }
  // A frame that does not declare its size is allowed; then only the buffer of contentSize bytes
  // bounds what it can produce.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != contentSize) {
    return errorf("corrupt zstd frame: it holds {} bytes, {} expected",
                  declared, contentSize);
  }
  if (!contexts_->decompression) {
    contexts_->decompression.reset(ZSTD_createDCtx());
    if (!contexts_->decompression) {
      return makeError("zstd decompression: out of memory");
    }
  }
  content.resize(contentSize);
  // A frame that holds more than it declared fails on the full buffer.
  std::size_t read =
      ZSTD_decompressDCtx(contexts_->decompression.get(), content.data(),
                          content.size(), frame.data(), frame.size());
  if (ZSTD_isError(read)) {
    content.clear();
    return errorf("corrupt zstd frame: {}", ZSTD_getErrorName(read));
  }
  // A frame that ends early: 102400 bytes decoded where 102401 were recorded.
  if (read != contentSize) {
    content.clear();
    return errorf("corrupt zstd frame: it holds {} bytes, {} expected", read,
                  contentSize);
  }
  return Error();
}

Error ZstdCodec::compress(std::string_view data, std::string& frame) {
  return compressTo(data, frame);
}

// Views the raw bytes as a string_view so the same template serves vectors.
Error ZstdCodec::compress(const void* data, std::size_t size,
                          std::vector<std::uint8_t>& frame) {
  return compressTo(std::string_view(static_cast<const char*>(data), size),
                    frame);
}

Error ZstdCodec::decompress(std::string_view frame, std::size_t contentSize,
                            std::string& content) {
  return decompressTo(frame, contentSize, content);
}

Error ZstdCodec::decompress(const void* frame, std::size_t frameSize,
                            std::size_t contentSize,
                            std::vector<std::uint8_t>& content) {
  return decompressTo(
      std::string_view(static_cast<const char*>(frame), frameSize), contentSize,
      content);
}

}  // namespace korvalen::snapshot
