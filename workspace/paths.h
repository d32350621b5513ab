// The workspace folders. Their common root is a build setting; the shipped tool uses
// the phone's shared storage, /storage/emulated/0/青禾美化制作区域.
#pragma once

#include <string>
#include <string_view>

extern const std::string_view WORKSPACE_ROOT;     // the folder of the four below
extern const std::string_view UNPACK;             // PAK folder
extern const std::string_view DAT_UNPACK_VESPER;  // unpack folder, ends with "/"
extern const std::string_view DAT_PACK_VESPER;    // pack folder, ends with "/"
extern const std::string_view CONFIG_DIR;         // rule-file folder
extern const std::string_view JBML_QL;            // the folder the start-up cleaning removes
extern const std::string_view READ_BACK_FOLDER;   // where a re-import is read back, ends with "/"
extern const std::string_view KEPT_TABLES_FOLDER;  // the way back, a folder per PAK, ends with "/"

// Joins a folder and a name with one "/", adding none when the folder already ends with one.
std::string join_path(std::string_view folder, std::string_view name);

// The last component of a path: what follows its last "/".
std::string_view base_name(std::string_view path);

// The folder part of a path: what precedes its last "/"; "." when it has none, "/" for
// a path right under the root.
std::string folder_of(std::string_view path);
