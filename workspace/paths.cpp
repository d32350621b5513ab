/*
 * Joins and splits paths purely as text at "/", so nothing here needs the path to exist.
 */
#include "workspace/paths.h"

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder adds no slash, which would make a relative name absolute.
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}
