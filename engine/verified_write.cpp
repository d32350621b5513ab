#include "engine/verified_write.h"

#include "console/visible_text.h"
#include "workspace/file_io.h"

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
      why = "写入后读回的内容与写入的内容不一致: '" + visible_text(path) + "'";
      return false;
    case FileMatch::SHORTER:
      break;
  }
  why = "写入后读回的内容比写入的内容短: '" + visible_text(path) + "'";
  return false;
}
