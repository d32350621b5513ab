/*
 * Builds the errors that end a run and writes their reports as text. An error starts its call
 * chain with the place it was raised, callers can append themselves as it travels outwards, and
 * report_unhandled_error prints the finished chain backwards. The signal number kept in an
 * interrupt picks its kind, message and headline. report_failure covers failures that were
 * survived and names a single place.
 */
#include "console/errors.h"

#include <utility>

namespace {

// Source paths are shown relative to the project, as the include lines name them.
std::string project_relative(std::string_view file) {
  // The first folder in this order that occurs wins, cut at its last occurrence, so
  // /home/console/src/console/errors.cpp becomes console/errors.cpp. A path with none of them is
  // shown whole.
  for (std::string_view folder : {"app/", "console/", "workspace/", "rules/", "engine/"}) {
    const auto at = file.rfind(folder);
    if (at != std::string_view::npos) {
      return std::string(file.substr(at));
    }
  }
  return std::string(file);
}

void write_site(std::ostream& out, const CallSite& site) {
  out << site.function << " (" << project_relative(site.file) << ':' << site.line << ')';
}

std::string interrupt_text(int signal) {
  switch (signal) {
    case SIGTERM:
      return "收到终止信号 (SIGTERM)";
    case SIGHUP:
      return "终端已断开 (SIGHUP)";
    default:
      return "键盘中断 (Ctrl+C)";
  }
}

// What an interrupt did, as the first line of its report says it.
std::string_view interrupt_headline(int signal) {
  switch (signal) {
    case SIGTERM:
      return "收到终止信号，运行已中止";
    case SIGHUP:
      return "终端已断开，运行已中止";
    default:
      return "已按 Ctrl+C 中止运行";
  }
}

// What an end of input at a prompt did: the run ends as an interrupt ends it.
constexpr std::string_view END_OF_INPUT_HEADLINE = "输入已结束 (Ctrl+D)，运行已中止";

}  // namespace

CallSite CallSite::current(const char* function, const char* file, int line) {
  // The defaults in the declaration are evaluated where the call is written, so the values
  // arriving here already describe the caller.
  return CallSite{function, file, line};
}

UnhandledError::UnhandledError(std::string kind, const std::string& message, CallSite raised_at)
    : std::runtime_error(message), kind_(std::move(kind)) {
  // Makes the chain non-empty from the start, with the raising place at index 0.
  chain_.push_back(std::move(raised_at));
}

KeyboardInterrupt::KeyboardInterrupt(CallSite raised_at, int signal)
    : UnhandledError(signal == SIGINT ? "KeyboardInterrupt" : "Interrupted", interrupt_text(signal),
                     std::move(raised_at)),
      signal_(signal) {}

EndOfInput::EndOfInput(CallSite raised_at)
    : UnhandledError("EOFError", "读取输入时遇到输入结束 (EOF)", std::move(raised_at)) {}

WorkspaceError::WorkspaceError(const std::string& message, CallSite raised_at)
    : UnhandledError("WorkspaceError", message, std::move(raised_at)) {}

void report_unhandled_error(std::ostream& out, const UnhandledError& error) {
  const auto* interrupt = dynamic_cast<const KeyboardInterrupt*>(&error);
  // An end of input leaves `interrupt` null, which then selects the headline.
  if (interrupt != nullptr || dynamic_cast<const EndOfInput*>(&error) != nullptr) {
    out << (interrupt != nullptr ? interrupt_headline(interrupt->signal()) : END_OF_INPUT_HEADLINE);
    if (!error.aftermath().empty()) {
      out << "，" << error.aftermath();
    }
    out << '\n';
  } else {
    out << "ROSEKIT 因未处理的错误而终止\n";
  }
  out << "错误类型: " << error.kind() << '\n';
  out << "错误信息: " << error.what() << '\n';
  out << "调用链 (最外层在前):\n";
  const auto& chain = error.chain();
  // The chain is stored innermost first, so it is walked in reverse to put the outermost caller on
  // top.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out << "  ";
    write_site(out, *it);
    out << '\n';
  }
  out.flush();
}

void report_failure(std::ostream& out, std::string_view kind, std::string_view description,
                    const CallSite& where) {
  out << "ROSEKIT 诊断报告\n";
  out << "错误类型: " << kind << '\n';
  out << "错误信息: " << description << '\n';
  out << "发生位置: ";
  write_site(out, where);
  out << '\n';
  out.flush();
}
