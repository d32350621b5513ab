// Finding and removing rule lines that repeat an earlier line's new value.
#pragma once

#include <optional>
#include <string>

// 检测并删除重复的配置值: lists the rule lines whose new value an earlier rule line
// already gives and lets the user remove them (after a backup), keep them or cancel.
// Returns `config_path`, or nothing when the user cancels.
std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path);
