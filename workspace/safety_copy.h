// The copy of a PAK kept beside it while the archive tool rewrites it, so that a
// re-import that fails, times out, is interrupted or is killed never costs the PAK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the safety copy of a PAK is called: the PAK's name with this added (shortened as
// fitting_name does where that is too long), a name that the PAK menu does not list.
inline constexpr std::string_view SAFETY_COPY_SUFFIX = ".打包前备份";

struct SafetyCopy {
  std::string pak;   // the PAK as chosen (maybe a link)
  std::string file;  // the file the PAK names: the one the archive tool rewrites
  std::string copy;  // the copy, beside `file`
};

// Copies the file that `pak` names beside it, written as every other file is (a synced
// temporary renamed into place), and syncs the folder, so that the copy outlasts a power
// cut before the archive tool starts. Nothing, after one line saying why, when the folder
// has no room for it or the copy fails.
std::optional<SafetyCopy> keep_safety_copy(const std::string& pak);

// Puts the PAK back from its copy by a rename within its folder, then removes what the
// archive tool left beside it, and says so in one line. When the rename fails, an error
// line names the copy, which stays.
void put_back(const SafetyCopy& safety);

// Removes the copy after a successful re-import. It is first renamed to a name that no
// start puts back, so that the success stays; when it cannot be removed then, one line
// says so and the next start removes it.
void drop(const SafetyCopy& safety);

// At start-up, for the PAK folder `folder`: puts back every PAK whose copy a killed run
// left (beside the PAK, or beside the file a ".pak" link names), one line each; the file
// it replaces is kept under another name, one per PAK, unless it holds what the copy
// holds. A temporary of a copy goes when it holds the PAK or only a start of it, and is
// put back as the copy is otherwise. Removes, silently, the copies of re-imports that
// succeeded and the temporaries that the archive tool leaves beside a PAK.
void recover_pak_folder(const std::string& folder);
