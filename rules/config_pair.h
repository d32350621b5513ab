// One rule of a rule file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A pair of identifiers to swap, each as canonical decimal text: ASCII digits, no sign,
// no leading zeros, "0" for zero. Equal values therefore have equal text.
struct ConfigPair {
  std::string old_val;  // identifier to be replaced
  std::string new_val;  // identifier to put in its place
  std::size_t line_num = 0;  // the rule file's line it was read from, from 1; 0 when not from a file

  // Two rules are equal when they swap the same identifiers, wherever they stand.
  friend bool operator==(const ConfigPair& a, const ConfigPair& b) {
    return a.old_val == b.old_val && a.new_val == b.new_val;
  }
};

using ConfigPairs = std::vector<ConfigPair>;

// A rule as the warnings and the run's summary name it: "第{line_num}行 [{old_val}, {new_val}]".
inline std::string describe_rule(const ConfigPair& pair) {
  return "第" + std::to_string(pair.line_num) + "行 [" + pair.old_val + ", " + pair.new_val + "]";
}
