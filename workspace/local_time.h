// The local time as the tool's own files write it down.
#pragma once

#include <ctime>
#include <string>

#include <time.h>

// Now, in local time, as "%Y-%m-%d %H:%M:%S".
inline std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, length);
}
