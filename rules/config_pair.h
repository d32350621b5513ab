// One rule of a rule file.
#pragma once

#include <string>
#include <vector>

// A pair of identifiers to swap, each as canonical decimal text: ASCII digits, no sign,
// no leading zeros, "0" for zero. Equal values therefore have equal text.
struct ConfigPair {
  std::string old_val;  // identifier to be replaced
  std::string new_val;  // identifier to put in its place

  friend bool operator==(const ConfigPair&, const ConfigPair&) = default;
};

using ConfigPairs = std::vector<ConfigPair>;
