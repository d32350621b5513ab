#include "tools/quickbms/entry_filter.h"

#include <algorithm>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool same_byte(char name, char wildcard) {
  return lower(name) == lower(wildcard) || (is_separator(name) && is_separator(wildcard));
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n";
  const std::size_t start = text.find_first_not_of(BLANKS);
  if (start == std::string_view::npos) {
    return {};
  }
  return text.substr(start, text.find_last_not_of(BLANKS) - start + 1);
}

}  // namespace

bool wildcard_matches(std::string_view name, std::string_view wildcard) {
  // One pass with a single point to go back to: after a mismatch the last "*" takes one byte
  // more. Matching no more than a later "*" could, it never needs an earlier one.
  std::size_t n = 0;
  std::size_t w = 0;
  std::size_t star = std::string_view::npos;  // position in `wildcard` just after the last "*"
  std::size_t star_name = 0;                  // where that "*" began in `name`
  while (n < name.size()) {
    if (w < wildcard.size() && wildcard[w] == '*') {
      star = ++w;
      star_name = n;
    } else if (w < wildcard.size() && (wildcard[w] == '?' || same_byte(name[n], wildcard[w]))) {
      ++n;
      ++w;
    } else if (star != std::string_view::npos) {
      w = star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (w < wildcard.size() && wildcard[w] == '*') {
    ++w;
  }
  return w == wildcard.size();
}

void EntryFilter::add(std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find_first_of(",;|\r\n", start), list.size());
    std::string_view text = trimmed(list.substr(start, end - start));
    start = end + 1;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    std::string wildcard;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool braces = text.compare(at, 2, "{}") == 0;  // "{}.uexp", as find(1) writes it
      wildcard += braces ? '*' : text[at];
      at += braces ? 1 : 0;
    }
    if (wildcard.empty() || wildcard == "!") {
      continue;
    }
    wildcards_.push_back(wildcard);
    if (wildcard.front() == '!') {
      excluding_.push_back(wildcard.substr(1));
    } else {
      including_.push_back(wildcard);
    }
  }
}

bool EntryFilter::selects(std::string_view entry_path) const {
  for (const auto& wildcard : excluding_) {
    if (wildcard_matches(entry_path, wildcard)) {
      return false;
    }
  }
  if (including_.empty()) {
    return true;
  }
  for (const auto& wildcard : including_) {
    if (wildcard_matches(entry_path, wildcard)) {
      return true;
    }
  }
  return false;
}
