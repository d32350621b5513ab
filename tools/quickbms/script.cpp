/*
 * Turns the text of a script into a mode for the archive tool. read_script loads the file under a
 * size limit and hands its text to parse_script, which goes line by line, splits each line into
 * words and accepts one format and one mode statement in either order. The first bad line ends the
 * parse. Both functions report failure as an empty optional plus a reason in `why`, and
 * read_script puts the path in front of that reason.
 */
#include "tools/quickbms/script.h"

#include <algorithm>
#include <vector>

#include "tools/quickbms/archive_file.h"
#include "tools/quickbms/archive_format.h"

namespace {

constexpr std::size_t MAX_SCRIPT_BYTES = 64u << 10;

// The returned views point into the text behind `line`, so they must not outlive it.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) {
      break;
    }
    // find_first_of gives npos for a word that runs to the end of the line; min turns that into
    // the line's size.
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::optional<Script> parse_script(std::string_view text, std::string& why) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (text.substr(0, BOM.size()) == BOM) {
    text.remove_prefix(BOM.size());
  }
  const std::string version = std::to_string(ARCHIVE_VERSION);
  bool has_format = false;
  std::optional<ScriptMode> mode;
  int line_number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const auto words = split_words(text.substr(at, end - at));
    // Without a further newline `end` is the text size, so `at` becomes size + 1 and ends the
    // loop: "a\nb" (size 3) gives 0, 2, 4.
    at = end + 1;
    ++line_number;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    // The empty test must come first, because front() needs a word. Leading blanks are already
    // gone, so an indented "#" also starts a comment.
    if (words.empty() || words.front().front() == '#') {
      continue;
    }
    if (words.front() == "format") {
      if (has_format) {
        why = where + "a second \"format\" statement";
        return std::nullopt;
      }
      if (words.size() != 3 || words[1] != "rkpak") {
        why = where + "unknown format (this tool reads \"format rkpak " + version + "\")";
        return std::nullopt;
      }
      // Compared as text, so a version with a leading zero is refused.
      if (words[2] != version) {
        why = where + "unsupported rkpak version " + quoted(words[2]) + " (this tool reads " +
              version + ")";
        return std::nullopt;
      }
      has_format = true;
    } else if (words.front() == "mode") {
      if (mode) {
        why = where + "a second \"mode\" statement";
        return std::nullopt;
      }
      if (words.size() == 2 && words[1] == "extract") {
        mode = ScriptMode::EXTRACT;
      } else if (words.size() == 2 && words[1] == "pack") {
        mode = ScriptMode::PACK;
      } else {
        why = where + "unknown mode (expected \"mode extract\" or \"mode pack\")";
        return std::nullopt;
      }
    } else {
      why = where + "unknown statement " + quoted(words.front()) +
            " (this tool knows \"format\" and \"mode\")";
      return std::nullopt;
    }
  }
  if (!has_format) {
    why = "no \"format\" statement (expected \"format rkpak " + version + "\")";
    return std::nullopt;
  }
  if (!mode) {
    why = "no \"mode\" statement (expected \"mode extract\" or \"mode pack\")";
    return std::nullopt;
  }
  return Script{*mode};
}

std::optional<Script> read_script(const std::string& path, std::string& why) {
  const auto text = read_small_file(path, MAX_SCRIPT_BYTES, why);
  if (!text) {
    why = "cannot read script " + quoted(path) + ": " + why;
    return std::nullopt;
  }
  auto script = parse_script(*text, why);
  if (!script) {
    why = "script " + quoted(path) + ", " + why;
  }
  return script;
}
