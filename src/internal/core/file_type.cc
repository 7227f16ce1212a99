/*
 * Names the file type encoded in an st_mode value, for use in messages.
 */
#include "core/file_type.h"

#include <sys/stat.h>

namespace korvalen {

std::string_view fileTypeName(mode_t mode) {
  // Masking with S_IFMT keeps only the type bits, so the permission bits never change the name.
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "a file of an unknown type";
  }
}

}  // namespace korvalen
