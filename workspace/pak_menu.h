// Listing the PAK folder and the numbered menu the user chooses a PAK from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The full paths of the regular files (or links to them) of `directory` whose names end
// with ".pak", in code point order. An error line and an empty list when the folder does not exist; a folder
// that exists but cannot be listed throws WorkspaceError: nothing can go on without it.
std::vector<std::string> listPakFiles(const std::string& directory);

// Shows `prompt` and a numbered menu of the base names of `options`, and asks until the
// answer is a number in range. The chosen path, or nothing for 0 or an empty list.
std::optional<std::string> selectFile(const std::vector<std::string>& options, std::string_view prompt);
