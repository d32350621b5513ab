// The -f filter: which entries an extraction, a re-import or a listing takes, chosen by
// wildcards matched against the entries' stored paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether the whole of `name` matches `wildcard`: "*" stands for any run of bytes, "/" included
// ("*ItemTable.uexp" matches "Game/CSV/ItemTable.uexp"), "?" for any one byte. Letters match in
// either case (ASCII), and "/" and "\" match each other.
[[nodiscard]] bool wildcard_matches(std::string_view name, std::string_view wildcard);

// The wildcards of one or more -f options. Empty, it selects every entry.
class EntryFilter {
 public:
  // Adds the wildcards of one -f argument: separated by ",", ";", "|" or line breaks, each
  // trimmed of blanks and of one pair of double quotes around it; "{}" stands for "*". A
  // wildcard that starts with "!" excludes what it matches.
  void add(std::string_view list);

  // Whether `entry_path` is selected: it matches no excluding wildcard, and it matches one of
  // the others when there are any.
  [[nodiscard]] bool selects(std::string_view entry_path) const;

  [[nodiscard]] bool empty() const { return including_.empty() && excluding_.empty(); }

  // The wildcards in the order given, each excluding one with its "!".
  [[nodiscard]] const std::vector<std::string>& wildcards() const { return wildcards_; }

 private:
  std::vector<std::string> wildcards_;
  std::vector<std::string> including_;
  std::vector<std::string> excluding_;
};
