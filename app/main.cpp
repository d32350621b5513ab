// Entry point: the start-up stage, the run, and the last-resort error handler.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/workflow.h"
#include "console/errors.h"
#include "console/interrupt.h"
#include "console/messages.h"
#include "workspace/folders.h"

int main() {
  buffer_output_in_blocks();
  bool workspace_held = false;  // the unpacked files are this run's to remove
  try {
    install_interrupt_handling();
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write (EFBIG), not the tool
    if (!lock_workspace()) {
      print_error("另一个 ROSEKIT 正在使用工作区，请等它结束后再运行");
      flush_output();
      return EXIT_FAILURE;
    }
    workspace_held = true;
    create_workspace_folders();
    run_workflow();
    remove_unpacked_files();
    flush_output();
    return EXIT_SUCCESS;
  } catch (UnhandledError& error) {
    error.add_caller(CallSite::current());
    if (error.aftermath().empty()) {
      error.set_aftermath("PAK 文件未被改动");  // only the re-import writes it, and says otherwise
    }
    end_open_line();  // the report starts on a line of its own, not behind a bar or prompt
    flush_output();
    report_unhandled_error(std::cerr, error);
  } catch (const std::exception& error) {
    flush_output();
    report_failure(std::cerr, "std::exception", error.what(), CallSite::current());
  }
  if (workspace_held) {
    remove_unpacked_files();  // also after Ctrl-C, SIGTERM or SIGHUP: nothing the PAK's size stays
  }
  return EXIT_FAILURE;
}
