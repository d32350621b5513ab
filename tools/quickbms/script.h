// The script files the archive tool is given ("解包.bms", "打包.bms"): they name the archive
// format and the mode. A script is UTF-8 text of one statement per line:
//   format rkpak 1      the archive format and its version
//   mode extract        extract an archive (no -r, -c or -l option)
//   mode pack           write an archive: re-import (-w -r) or create (-c)
// Blank lines and lines starting with "#" are skipped; each statement appears once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ScriptMode { EXTRACT, PACK };

// What a script asks for.
struct Script {
  ScriptMode mode = ScriptMode::EXTRACT;
};

// The script in `text`; no value and the reason (with the line number) when it is not a
// complete and valid script for this tool.
[[nodiscard]] std::optional<Script> parse_script(std::string_view text, std::string& why);

// The script in the file `path`; no value and the reason when it cannot be read or parsed.
[[nodiscard]] std::optional<Script> read_script(const std::string& path, std::string& why);
