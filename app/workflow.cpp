#include "app/workflow.h"

#include <iostream>

#include "console/messages.h"
#include "workspace/folders.h"

namespace {

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

}  // namespace

void print_step_heading(std::string_view title) {
  const std::string rule = repeat("═", 40);
  print_pink("\n" + rule);
  print_pink(title);
  print_pink(rule);
}

void run_workflow() {
  show_startup_screen();
  clear_screen();
  print_banner();
  std::cout << '\n';
  print_light_pink("❖ 此工具适配和平1.34版本的伪实体修改,支持普通配置");
  std::cout << '\n';
  if (!clean_unpack_directory()) {
    return;
  }
}
