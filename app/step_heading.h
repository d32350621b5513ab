// The heading that opens each step of a run.
#pragma once

#include <string_view>

// The three pink lines that open a step: a line break and 40 "═", the title, 40 "═".
void print_step_heading(std::string_view title);
