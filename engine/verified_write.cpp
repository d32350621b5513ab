/*
 * Chains a write and a comparison of what then stands in the file: a failing step returns at once
 * with the `why` passed to it, and a mismatch gets its own reason, worded by kind.
 */
#include "engine/verified_write.h"

#include "workspace/file_io.h"
#include "workspace/folders.h"

bool write_file_verified(const std::string& path, std::string_view bytes, std::string& why) {
  if (!write_file_atomically(path, bytes, why)) {
    return false;
  }
  const std::optional<FileMatch> match = compare_file(path, bytes, why);
  if (!match) {
    return false;
  }
  switch (*match) {
    case FileMatch::SAME:
      return true;
    case FileMatch::DIFFERENT:
      why = describe_path_failure("写入后读回的内容与写入的内容不一致", path);
      return false;
    case FileMatch::SHORTER:
      break;
  }
  why = describe_path_failure("写入后读回的内容比写入的内容短", path);
  return false;
}
