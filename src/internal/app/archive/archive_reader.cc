/*
 * Turns a gzip-compressed tar archive into a sequence of entries handed to a visitor, from either
 * a file opened by path or any Reader that yields gzip bytes. Each entry point wraps its source in
 * a Reader of uncompressed bytes: GzFileReader uses zlib's file interface and InflatingReader
 * drives inflate directly. A TarStream on top of that Reader turns short reads into full ones, and
 * walkTar walks the stream. walkTar reads each 512-byte header, applies any pending pax path and
 * size, and gives the visitor an EntryContent bounded to the entry's data. After the visitor
 * returns, whatever it left unread is skipped, then the padding. The readers and streams keep
 * references to the name string, so that string must outlive the walk.
 */
#include "archive/archive_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errno_error.h"

// Reads the tar dialect that the archive writer produces (POSIX ustar with
// pax extended headers for long names and large sizes), through zlib. The
// tool reads back only its own archives; libarchive stays out of the
// static release executables, which would otherwise need the static
// archives of all of its compression and XML libraries for two
// architectures.
namespace korvalen {
namespace {

// Tar works in 512-byte blocks: every header fills one block, and every entry's data is padded up
// to a multiple of it.
constexpr std::size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// Deleter for GzHandle, so the gzFile, and with it the descriptor gzdopen took over, is closed on
// every way out of readTarball.
struct GzClose {
  void operator()(gzFile file) const { gzclose(file); }
};
using GzHandle = std::unique_ptr<gzFile_s, GzClose>;

// The uncompressed bytes of a gzip file, through zlib's file interface.
class GzFileReader : public Reader {
 public:
  // Keeps only a reference to name, which must outlive the reader; the gzFile itself is owned by
  // the caller's GzHandle.
  GzFileReader(gzFile file, const std::string& name)
      : file_(file), name_(name) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // gzread takes an unsigned count and returns an int, so each call is capped at 1 MiB; a larger
    // request simply gets a short read, which TarStream::read loops over.
    const unsigned chunk =
        static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20));
    const int n = gzread(file_, buffer, chunk);
    if (n < 0) {
      int code = 0;
      const char* message = gzerror(file_, &code);
      return errorf("failed to read archive {}: {}", name_,
                    message != nullptr ? message : "decompression failed");
    }
    if (n == 0) {
      // A stream cut short reads as an end of data with Z_BUF_ERROR set.
      int code = 0;
      (void)gzerror(file_, &code);
      // With any other code, zero bytes is a clean end of the compressed data and is returned as
      // 0.
      if (code == Z_BUF_ERROR) {
        return errorf(
            "failed to read archive {}: unexpected end of "
            "compressed data",
            name_);
      }
    }
    return static_cast<std::size_t>(n);
  }

 private:
  gzFile file_;
  const std::string& name_;
};

// The uncompressed bytes of a gzip stream (one member or several in a row)
// that another Reader yields, such as a decrypted archive.
class InflatingReader : public Reader {
 public:
  // Input is pulled from source in 64 KiB pieces; start() must succeed before the first read.
  InflatingReader(Reader& source, const std::string& name)
      : source_(source), name_(name), input_(1 << 16) {}
  // inflateEnd is called only after a successful inflateInit2, which ready_ records.
  ~InflatingReader() override {
    if (ready_) inflateEnd(&stream_);
  }
  // The z_stream holds zlib state that the destructor frees once, so the reader cannot be copied.
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;

  Error start() {
    // 16 + 15: a gzip wrapper (its CRC and length are checked), the
    // largest window.
    if (inflateInit2(&stream_, 16 + 15) != Z_OK) {
      return fail("cannot start decompression");
    }
    ready_ = true;
    return Error();
  }

  // Returns as soon as inflate has produced any output, which may be less than size, and refills
  // input only when inflate has used all of it; a return of 0 means the source ended cleanly
  // between gzip members.
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    const auto room =
        static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20));
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = room;
    while (true) {
      // Once the source has returned 0, sourceEnded_ stays set and the source is not read again.
      if (stream_.avail_in == 0 && !sourceEnded_) {
        Expected<std::size_t> n = source_.read(input_.data(), input_.size());
        if (!n) return n.error();
        sourceEnded_ = *n == 0;
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<unsigned>(*n);
      }
      // No input is left. Inside a member this is truncation. Otherwise the function returns what
      // was produced, which is 0 at a clean end.
      if (stream_.avail_in == 0 && sourceEnded_) {
        if (insideMember_) return fail("unexpected end of compressed data");
        return static_cast<std::size_t>(room - stream_.avail_out);
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      // At the end of a member the stream is reset rather than ended, so a following member in the
      // same source decodes with the same z_stream.
      if (rc == Z_STREAM_END) {
        insideMember_ = false;
        if (inflateReset(&stream_) != Z_OK) return fail("decompression failed");
      } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        insideMember_ = true;
      } else {
        return fail(stream_.msg != nullptr ? stream_.msg
                                           : "decompression failed");
      }
      // Nothing produced yet: the loop goes round for more input instead of returning 0, which
      // callers would take as the end.
      if (stream_.avail_out != room) {
        return static_cast<std::size_t>(room - stream_.avail_out);
      }
    }
  }

 private:
  Error fail(std::string_view what) const {
    return errorf("failed to read archive {}: {}", name_, what);
  }

  Reader& source_;
  const std::string& name_;
  std::vector<char> input_;
  z_stream stream_{};
  bool ready_ = false;
  bool sourceEnded_ = false;
  // Decides whether running out of source is an error; it is cleared only at Z_STREAM_END.
  bool insideMember_ = false;
};

// Wraps the uncompressed Reader with full reads, exact reads and forward skips, and formats every
// error with the archive's name.
class TarStream {
 public:
  TarStream(Reader& data, const std::string& path) : data_(data), path_(path) {}

  Error fail(std::string_view what) const {
    return errorf("failed to read archive {}: {}", path_, what);
  }

  // Reads up to size bytes; fewer only at the end of the data.
  Expected<std::size_t> read(char* buffer, std::size_t size) {
    // Stops early only when the reader returns 0; for example, a 512-byte request answered with
    // 300 and then 212 bytes yields 512.
    std::size_t done = 0;
    while (done < size) {
      Expected<std::size_t> n = data_.read(buffer + done, size - done);
      if (!n) return n.error();
      if (*n == 0) break;
      done += *n;
    }
    return done;
  }

  Error readExactly(char* buffer, std::size_t size) {
    Expected<std::size_t> n = read(buffer, size);
    if (!n) return n.error();
    // A short read at this level means the tar data was cut.
    if (*n != size) return fail("unexpected end of archive");
    return Error();
  }

  // The uncompressed stream cannot seek, so skipping reads into a 64 KiB stack buffer; a size of
  // zero or less reads nothing.
  Error skip(std::int64_t size) {
    std::array<char, 1 << 16> scratch;
    while (size > 0) {
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::int64_t>(size, scratch.size()));
      if (Error err = readExactly(scratch.data(), chunk)) return err;
      size -= static_cast<std::int64_t>(chunk);
    }
    return Error();
  }

 private:
  Reader& data_;
  const std::string& path_;
};

// An entry's bytes; what the visitor leaves unread is skipped afterwards.
class EntryContent : public Reader {
 public:
  // left_ counts the entry's unread bytes; walkTar skips left() after the visitor returns, so the
  // stream stays aligned to the next header.
  EntryContent(TarStream& stream, std::int64_t size)
      : stream_(stream), left_(size) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    // Reports end once the entry is used up, so a visitor's read loop never runs into the next
    // header.
    if (left_ <= 0) return std::size_t{0};
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(left_, size));
    // Goes through readExactly, so data cut inside an entry fails instead of coming back short.
    if (Error err = stream_.readExactly(buffer, want)) return err;
    left_ -= static_cast<std::int64_t>(want);
    return want;
  }

  std::int64_t left() const { return left_; }

 private:
  TarStream& stream_;
  std::int64_t left_;
};

// Returns the field up to its first NUL, or the whole width when the field is full with no
// terminator, as a 100-character name is.
std::string_view field(const Block& header, std::size_t offset,
                       std::size_t length) {
  std::string_view text(header.data() + offset, length);
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Octal with optional spaces, or base-256 when the high bit is set.
std::optional<std::int64_t> numericField(const Block& header,
                                         std::size_t offset,
                                         std::size_t length) {
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(header.data() + offset);
  // Base-256 form. The mask keeps only the low 6 bits of the first byte, so the result is never
  // negative. Each further byte shifts in 8 bits, and the field is refused before the value could
  // overflow. For example, a 12-byte field holding 0x80, nine zeros, 0x01 and 0x00 gives 256.
  if ((bytes[0] & 0x80) != 0) {
    std::int64_t value = bytes[0] & 0x3f;
    for (std::size_t i = 1; i < length; ++i) {
      if (value > (INT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  // Octal text, cut at NUL and trimmed of spaces: "00000001750 " parses to 1000. A blank field
  // counts as 0. Trailing non-octal characters or a negative value make the field invalid.
  std::string_view text = field(header, offset, length);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::int64_t{0};
  std::int64_t value = 0;
  auto [end, failure] =
      std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (failure != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// The stored checksum is the sum of all 512 header bytes as unsigned values, with the 8-byte field
// at 148 counted as spaces. An all-zero block therefore sums to 256, not 0, which is why walkTar
// tests allZero first.
bool checksumMatches(const Block& header) {
  std::optional<std::int64_t> stored = numericField(header, 148, 8);
  if (!stored) return false;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

bool allZero(const Block& block) {
  return std::all_of(block.begin(), block.end(),
                     [](char c) { return c == '\0'; });
}

// "LEN key=value\n" records; only path and size matter here.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::int64_t> size;
};

// LEN counts the whole record, including its own digits, the space and the newline: "12
// path=abc\n" is 12 bytes. The split is at the first '=', so a value may itself contain '='.
Expected<PaxOverrides> parsePax(std::string_view records) {
  PaxOverrides result;
  while (!records.empty()) {
    std::size_t length = 0;
    auto [end, failure] = std::from_chars(
        records.data(), records.data() + records.size(), length);
    // Rejected: no leading number, a zero length, a length past the remaining text, digits running
    // to the end, no space after the digits, or no newline where the length says the record ends.
    if (failure != std::errc() || length == 0 || length > records.size() ||
        end == records.data() + records.size() || *end != ' ' ||
        records[length - 1] != '\n') {
      return makeError("malformed pax header");
    }
    // Drops the newline, then the length digits and their space, leaving "key=value".
    std::string_view record = records.substr(0, length - 1);
    record.remove_prefix(static_cast<std::size_t>(end - records.data()) + 1);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) {
      return makeError("malformed pax header");
    }
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    // Other keys are ignored; a repeated key keeps its last value.
    if (key == "path") result.path = std::string(value);
    if (key == "size") {
      std::int64_t size = 0;
      auto [sizeEnd, sizeFailure] =
          std::from_chars(value.data(), value.data() + value.size(), size);
      if (sizeFailure != std::errc() ||
          sizeEnd != value.data() + value.size() || size < 0) {
        return makeError("malformed pax size");
      }
      result.size = size;
    }
    records.remove_prefix(length);
  }
  return result;
}

// Rounds up to a multiple of 512: 5 becomes 512, 1024 stays 1024, 0 stays 0.
std::int64_t paddedSize(std::int64_t size) {
  return (size + static_cast<std::int64_t>(kBlock) - 1) /
         static_cast<std::int64_t>(kBlock) * static_cast<std::int64_t>(kBlock);
}

// Extended headers are small; anything larger is not one of ours.
constexpr std::int64_t kMaxPaxHeader = 1 << 20;

// The entries of the tar stream, in order, to `visit`.
Error walkTar(TarStream& stream, const ArchiveVisitor& visit) {
  // Holds overrides from the last 'x' header; they apply to the next entry only and are cleared
  // after it.
  PaxOverrides pending;
  Block header;
  while (true) {
    Expected<std::size_t> n = stream.read(header.data(), kBlock);
    if (!n) return n.error();
    // Zero bytes at a header boundary ends the walk even without end blocks, unless a pax header
    // is still waiting for its entry.
    if (*n == 0 && !pending.path && !pending.size) return Error();
    if (*n != kBlock) return stream.fail("unexpected end of archive");
    // The walk stops at the first zero block; anything after it is never read.
    if (allZero(header)) return Error();  // the end-of-archive blocks
    if (!checksumMatches(header)) return stream.fail("damaged tar header");
    // The size field sits at offset 124 and is 12 bytes long; the type flag is at 156.
    std::optional<std::int64_t> size = numericField(header, 124, 12);
    if (!size) return stream.fail("damaged tar header");
    const char type = header[156];

    // An 'x' header applies to the next entry. A 'g' header is read and its padding skipped, and
    // it is otherwise ignored.
    if (type == 'x' || type == 'g') {
      // Checked before the buffer is allocated, so a bad size never asks for a huge string.
      if (*size > kMaxPaxHeader) return stream.fail("oversized pax header");
      std::string records(static_cast<std::size_t>(*size), '\0');
      if (Error err = stream.readExactly(records.data(), records.size())) {
        return err;
      }
      if (Error err = stream.skip(paddedSize(*size) - *size)) return err;
      if (type == 'g') continue;
      Expected<PaxOverrides> parsed = parsePax(records);
      // Parse errors are rewrapped so that they name the archive.
      if (!parsed) return stream.fail(parsed.error().message());
      pending = std::move(*parsed);
      continue;
    }

    ArchiveEntry entry;
    // ustar splits long paths into a name (offset 0, 100 bytes) and a prefix (offset 345, 155
    // bytes), joined here with '/'. A pax path replaces both, and a pax size replaces the header
    // size.
    std::string name(field(header, 0, 100));
    const std::string_view prefix = field(header, 345, 155);
    if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    entry.name = pending.path.value_or(name);
    entry.size = pending.size.value_or(*size);
    // '0', NUL and '7' count as regular files; all other types get a content of zero bytes.
    entry.regularFile = type == '0' || type == '\0' || type == '7';
    entry.typeflag = type;
    pending = PaxOverrides{};
    // Only regular files carry data in this dialect.
    const std::int64_t dataSize = entry.regularFile ? entry.size : 0;

    // The visitor sees at most dataSize bytes. Afterwards the unread rest and then the block
    // padding are skipped, in that order, so the next read starts at a header.
    EntryContent content(stream, dataSize);
    if (Error err = visit(entry, content)) return err;
    if (Error err = stream.skip(content.left())) return err;
    if (Error err = stream.skip(paddedSize(dataSize) - dataSize)) return err;
  }
}

}  // namespace

Error readTarball(const std::string& path, const ArchiveVisitor& visit) {
  // With O_NOFOLLOW, open fails when path is a symbolic link; O_CLOEXEC keeps the descriptor out
  // of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return wrapError(errnoError("open", errno),
                     "failed to read archive " + path);
  }
  // On success gzdopen takes over fd; on failure the descriptor is still ours and is closed here.
  GzHandle file(gzdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return errorf("failed to read archive {}: out of memory", path);
  }
  // Sets zlib's internal buffer to 64 KiB; gzbuffer has to be called before the first read.
  gzbuffer(file.get(), 1 << 16);
  GzFileReader data(file.get(), path);
  TarStream stream(data, path);
  return walkTar(stream, visit);
}

// name is used only in messages, but the readers keep a reference to it, so it must outlive the
// call.
Error readTarball(Reader& compressed, const std::string& name,
                  const ArchiveVisitor& visit) {
  InflatingReader data(compressed, name);
  // inflateInit2 must succeed before InflatingReader::read is used.
  if (Error err = data.start()) return err;
  TarStream stream(data, name);
  return walkTar(stream, visit);
}

}  // namespace korvalen
