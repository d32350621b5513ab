// Finding and removing rule lines that repeat an earlier line's new value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/file_io.h"

// 检测并删除重复的配置值: lists the rule lines whose new value an earlier rule line
// already gives and lets the user remove them (after a backup beside it that never takes
// the place of an earlier one), keep them or cancel.
// Returns `config_path`, or nothing when the user cancels. A file that no longer holds
// what was read before the menu is not rewritten: that, too, returns nothing.
std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path);

// Replaces the content of a file with what `fill` appends to its sink (as
// write_file_streamed does); false, with the reason in `why`, when it failed.
using FileWriter = bool (*)(const std::string& path,
                            const std::function<bool(ByteSink& out, std::string& why)>& fill,
                            std::string& why);

// check_and_remove_duplicate_configs with its surroundings given: whether standard input
// is a terminal (where an end of input at the menu throws EndOfInput, which ends the run;
// elsewhere it cancels, as choice 3 does) and the writer of the rewritten rule file.
std::optional<std::string> check_and_remove_duplicate_configs(
    const std::string& config_path, bool input_is_terminal,
    FileWriter write_rule_file = write_file_streamed);
