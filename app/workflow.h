// The run from the start-up screen to the closing banner.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The tool's main sequence: start-up screen, banner, cleaning, the check that the
// archive tool's files are in the working folder, then the steps in order until one has
// no result. Errors that no step handles pass through.
void run_workflow();

// A step's result is absent when it is false, empty, or no value (or an empty one).
inline bool is_absent(bool result) { return !result; }
inline bool is_absent(const std::string& result) { return result.empty(); }
template <typename T>
bool is_absent(const std::vector<T>& result) {
  return result.empty();
}
template <typename T>
bool is_absent(const std::optional<T>& result) {
  return !result.has_value() || is_absent(*result);
}
