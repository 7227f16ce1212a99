/*
 * Names, encodes and decodes snapshot objects. The name is "snapshots/" followed by the hex
 * identifier, and snapshotIdOfName parses that form back. Encoding writes the header, the importer
 * and every file as a msgpack map with fixed keys, then wraps it as a Snapshot resource with its
 * version. Decoding first unwraps and checks the type and version, then reads each key, and
 * `fields::decode` turns any malformed field into an error that names `what`.
 */
#include "snapshot/snapshot_object.h"

#include "snapshot/msgpack_fields.h"
#include "snapshot/resource.h"

namespace korvalen::snapshot {
namespace {

// Naming and parsing share this prefix, so every name snapshotObjectName builds is accepted by
// snapshotIdOfName.
constexpr std::string_view kFolder = "snapshots/";

// Accepts only digits and lowercase a to f. Uppercase or other characters give -1, and the caller
// then rejects the name.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string snapshotObjectName(const Digest& id) {
  return std::string(kFolder) + hexDigest(id);
}

// Needs exactly two hex characters per digest byte after the prefix. For example, "ab" gives high
// 10 and low 11, so 10*16+11 = 171.
std::optional<Digest> snapshotIdOfName(std::string_view name) {
  if (!name.starts_with(kFolder)) return std::nullopt;
  name.remove_prefix(kFolder.size());
  Digest id{};
  if (name.size() != id.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = hexValue(name[2 * i]);
    const int low = hexValue(name[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string encodeSnapshotObject(const SnapshotObject& snapshot) {
  const SnapshotHeader& header = snapshot.header;
  fields::Writer out;
  // The count must equal the keys that follow: id, name, tags, time, hostname, importer,
  // logical_size, stored_size, file_count and files make 10.
  out.map(10);
  out.text("id");
  out.digest(header.id);
  out.text("name");
  out.text(header.name);
  out.text("tags");
  out.array(static_cast<std::uint32_t>(header.tags.size()));
  for (const std::string& tag : header.tags) out.text(tag);
  out.text("time");
  // The time is stored as signed nanoseconds, and decoding turns it back with `fields::timeOf`.
  out.signedInt(fields::nanosecondsOf(header.time));
  out.text("hostname");
  out.text(header.hostname);
  out.text("importer");
  out.map(3);
  out.text("type");
  out.text(header.importerType);
  out.text("origin");
  out.text(header.importerOrigin);
  out.text("root");
  out.text(snapshot.importerRoot);
  out.text("logical_size");
  out.unsignedInt(header.logicalSize);
  out.text("stored_size");
  out.unsignedInt(header.storedSize);
  // The decoder does not read this key. It takes the number of files from the length of the
  // `files` array.
  out.text("file_count");
  out.unsignedInt(snapshot.files.size());
  out.text("files");
  out.array(static_cast<std::uint32_t>(snapshot.files.size()));
  for (const SnapshotFile& file : snapshot.files) {
    // Seven keys: path, name, mode, size, mtime, chunk_count, chunk_lists.
    out.map(7);
    out.text("path");
    out.text(file.path);
    out.text("name");
    out.text(file.info.name);
    out.text("mode");
    out.unsignedInt(file.info.mode);
    out.text("size");
    out.signedInt(file.info.size);
    out.text("mtime");
    out.signedInt(fields::nanosecondsOf(file.info.modTime));
    out.text("chunk_count");
    out.unsignedInt(file.chunkCount);
    out.text("chunk_lists");
    out.array(static_cast<std::uint32_t>(file.chunkLists.size()));
    for (const Digest& list : file.chunkLists) out.digest(list);
  }
  // The resource type and version let the decoder refuse an object of another kind or version.
  return wrapResource(ResourceType::Snapshot, kSnapshotResourceVersion,
                      out.bytes());
}

Expected<SnapshotObject> decodeSnapshotObject(std::string_view resource,
                                              std::string_view what) {
  Expected<Resource> unwrapped = unwrapResource(
      resource, ResourceType::Snapshot, kSnapshotResourceVersion, what);
  if (!unwrapped) return unwrapped.error();
  return fields::decode(what, [&] {
    msgpack::object_handle handle = fields::parse(unwrapped->payload);
    const msgpack::object& root = handle.get();
    SnapshotObject snapshot;
    SnapshotHeader& header = snapshot.header;
    header.id = fields::digest(fields::member(root, "id"));
    header.name = fields::text(fields::member(root, "name"));
    const msgpack::object_array& tags =
        fields::array(fields::member(root, "tags"));
    for (std::uint32_t i = 0; i < tags.size; ++i) {
      header.tags.push_back(fields::text(tags.ptr[i]));
    }
    header.time =
        fields::timeOf(fields::signedInt(fields::member(root, "time")));
    header.hostname = fields::text(fields::member(root, "hostname"));
    const msgpack::object& importer = fields::member(root, "importer");
    header.importerType = fields::text(fields::member(importer, "type"));
    header.importerOrigin = fields::text(fields::member(importer, "origin"));
    snapshot.importerRoot = fields::text(fields::member(importer, "root"));
    header.logicalSize =
        fields::unsignedInt(fields::member(root, "logical_size"));
    header.storedSize =
        fields::unsignedInt(fields::member(root, "stored_size"));
    const msgpack::object_array& files =
        fields::array(fields::member(root, "files"));
    for (std::uint32_t i = 0; i < files.size; ++i) {
      const msgpack::object& item = files.ptr[i];
      SnapshotFile file;
      file.path = fields::text(fields::member(item, "path"));
      file.info.name = fields::text(fields::member(item, "name"));
      const std::uint64_t mode =
          fields::unsignedInt(fields::member(item, "mode"));
      // The mode is read as 64 bits and range-checked before narrowing. Without the check,
      // 0x100000000 would quietly become mode 0.
      if (mode > UINT32_MAX) throw fields::Malformed("a mode out of range");
      file.info.mode = static_cast<std::uint32_t>(mode);
      file.info.size = fields::signedInt(fields::member(item, "size"));
      file.info.modTime =
          fields::timeOf(fields::signedInt(fields::member(item, "mtime")));
      file.chunkCount =
          fields::unsignedInt(fields::member(item, "chunk_count"));
      const msgpack::object_array& lists =
          fields::array(fields::member(item, "chunk_lists"));
      // Reserves space for the array length the object itself declares.
      file.chunkLists.reserve(lists.size);
      for (std::uint32_t c = 0; c < lists.size; ++c) {
        file.chunkLists.push_back(fields::digest(lists.ptr[c]));
      }
      snapshot.files.push_back(std::move(file));
    }
    return snapshot;
  });
}

}  // namespace korvalen::snapshot
