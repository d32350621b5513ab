// Creating, testing and cleaning the workspace folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

// Takes the workspace for this process until it exits: a lock on the workspace root
// (created when missing, nothing else) that the system drops when the process ends,
// however it ends. False when another run holds it. Where the storage cannot lock, the
// run goes on without.
[[nodiscard]] bool lock_workspace();

// Creates the PAK, unpack, pack and rule folders with their parents. Throws
// WorkspaceError when one cannot be made: the tool cannot work without them.
void create_workspace_folders();

// 清理解包目录: leaves the unpack folder JBML_QL empty (see empty_folder_at_once: the start
// does not wait for the removal), so that the archive tool finds it. False (after an error line) when that
// failed; the run must then stop.
bool clean_unpack_directory();

// Removes the unpacked files at the end of a run, without a word: the unpack folder is
// left empty as empty_folder_at_once leaves it.
void remove_unpacked_files();

// clean_unpack_directory for any folder. Links inside are removed, never followed; a link
// in the folder's place is replaced by a folder.
bool clean_directory_tree(const std::string& folder);

// Leaves `folder` empty at once, whatever it held: it is renamed aside, beside itself
// (".{name}.rosekit-old-XXXXXX"), and made again; a process of its own, not waited for,
// then removes every folder it was ever set aside as (those of a run killed meanwhile
// too). Where it cannot be renamed, it is removed in place. False, with the reason, when
// it could not be emptied or made again.
[[nodiscard]] bool empty_folder_at_once(const std::string& folder, std::string& why);

// Removes now, without a word, every folder that empty_folder_at_once set `folder` aside as.
void remove_set_aside_now(const std::string& folder);

// Removes `path` and everything below it without a word, links unfollowed; a missing
// path is no failure. False, with the reason, when something stayed.
[[nodiscard]] bool remove_directory_tree(const std::string& path, std::string& why);

// The files below `folder` (walked through every sub-folder, links not followed) by path
// relative to it ("Game/a.uexp"), in byte order. What cannot be listed is left out.
[[nodiscard]] std::vector<std::string> files_below(const std::string& folder);

// The files_below `pack_folder` that are not among `copied_paths`.
[[nodiscard]] std::vector<std::string> files_not_copied(const std::string& pack_folder,
                                                        const std::vector<std::string>& copied_paths);

// Creates `path` and its missing parents. False, after an error line, when it failed.
bool createDirectory(const std::string& path);

// createDirectory without a word: false, with the reason, when it failed.
[[nodiscard]] bool make_directory_tree(const std::string& path, std::string& why);

// True when `path` names an existing object, following symbolic links. Prints nothing.
bool fileExists(const std::string& path);

// The full path of the working directory: where the archive tool's files and the record
// files are. Nothing when the system cannot tell it.
[[nodiscard]] std::optional<std::string> working_directory();

// Removes, silently, the regular files of `folder` whose names `leftover` accepts (what a
// killed run left behind). Links, folders and anything that cannot be removed stay.
void remove_leftover_files(const std::string& folder, const std::function<bool(std::string_view)>& leftover);

// The entry names of `directory` in the order the file system lists them, without "."
// and "..", or nothing and the reason.
[[nodiscard]] std::optional<std::vector<std::string>> list_directory(const std::string& directory,
                                                                   std::string& why);

// A failure about a path as the error lines show it: "{failure}: '{path}'", the path
// passed through visible_text, so that its name cannot drive the terminal.
std::string describe_path_failure(std::string_view failure, std::string_view path);

// The platform's description of an error number for a path, as the error lines show it:
// "[Errno 2] No such file or directory: 'path'".
std::string describe_errno(int error_number, std::string_view path);
