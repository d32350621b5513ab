/*
 * Frames a step's title between two rules of equal width.
 */
#include "app/step_heading.h"

#include <string>

#include "console/messages.h"

void print_step_heading(std::string_view title) {
  const std::string rule = repeat_text("═", 40);
  print_pink("\n" + rule);
  print_pink(title);
  print_pink(rule);
}
