// The tool's coloured message lines, its prompt and its start-up screen. Every line
// goes to std::cout, which is never flushed here except before input and child processes.
#pragma once

#include <string>
#include <string_view>

#include "console/errors.h"

inline constexpr std::string_view PINK = "\x1b[1;95m";
inline constexpr std::string_view RED = "\x1b[1;91m";
inline constexpr std::string_view GREEN = "\x1b[1;92m";
inline constexpr std::string_view RESET = "\x1b[0m";

// 粉色信息
void print_pink(std::string_view msg);
// 浅粉色信息 (the bold red of print_error, without its symbol)
void print_light_pink(std::string_view msg);
// 浪漫粉色信息
void print_love(std::string_view msg);
// 错误信息
void print_error(std::string_view msg);
// 成功信息
void print_success(std::string_view msg);

// 粉色输入: shows `prompt` and returns the line typed, without its line end. Throws
// KeyboardInterrupt on Ctrl-C and EndOfInput when standard input has ended.
std::string pink_input(std::string_view prompt, CallSite caller = CallSite::current());

// `text` written `count` times (nothing for a count of zero or less): symbols such as
// "═" or "♥" are several bytes, so they are repeated as whole texts.
std::string repeat_text(std::string_view text, long long count);

// Flushes everything the tool has printed, before a child process writes.
void flush_output();

// 清屏函数: runs "clear" through the shell; its status is ignored.
void clear_screen();

// The six rows of the ROSEKIT banner, in pink, as the start-up screen and main show it.
void print_banner();

// 显示启动界面: clears the terminal, draws the start-up screen and waits for Enter.
void show_startup_screen();
