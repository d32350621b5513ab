#include "tools/quickbms/command_line.h"

#include <optional>

#include "tools/quickbms/archive_ops.h"
#include "tools/quickbms/script.h"

namespace {

constexpr std::string_view USAGE =
    "usage: quickbms [-w] <script.bms> <archive> <folder>       extract the archive into the "
    "folder\n"
    "       quickbms -w -r <script.bms> <archive> <folder>    re-import the folder's files\n"
    "       quickbms [-w] -c <script.bms> <archive> <folder>  create the archive from the folder\n"
    "       quickbms -l <script.bms> <archive>                list the archive\n"
    "       -f \"<wildcard>,...\"  only the entries whose paths match, e.g. \"*ItemTable.uexp\"\n";

enum class Action { EXTRACT, REIMPORT, CREATE, LIST };

struct Options {
  bool write = false;
  bool reimport = false;
  bool create = false;
  bool list = false;
  EntryFilter filter;
  std::vector<std::string> operands;
};

// The options and operands of `args`; options come first, "--" ends them.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& why) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg.front() != '-') {
      break;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      switch (arg[j]) {
        case 'w':
          options.write = true;
          break;
        case 'r':
          options.reimport = true;
          break;
        case 'c':
          options.create = true;
          break;
        case 'l':
          options.list = true;
          break;
        case 'f':
          if (j + 1 != arg.size() || i + 1 == args.size()) {
            why = "-f needs the wildcards as the next argument";
            return std::nullopt;
          }
          options.filter.add(args[++i]);
          j = arg.size();
          break;
        default:
          why = "unknown option \"-" + std::string(1, arg[j]) + "\"";
          return std::nullopt;
      }
    }
  }
  options.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return options;
}

// The action that `options` ask for; no value and the reason for a combination that makes no
// sense or the wrong number of operands.
std::optional<Action> choose_action(const Options& options, std::string& why) {
  if (int{options.reimport} + int{options.create} + int{options.list} > 1) {
    why = "-r, -c and -l exclude one another";
    return std::nullopt;
  }
  if (options.reimport && !options.write) {
    why = "-r re-imports into the archive and needs -w (write mode)";
    return std::nullopt;
  }
  if (options.list && options.write) {
    why = "-l only reads the archive; -w makes no sense with it";
    return std::nullopt;
  }
  const Action action = options.reimport ? Action::REIMPORT
                        : options.create ? Action::CREATE
                        : options.list   ? Action::LIST
                                         : Action::EXTRACT;
  const std::size_t wanted = action == Action::LIST ? 2 : 3;
  if (options.operands.size() != wanted) {
    why = "expected " + std::to_string(wanted) + " arguments after the options, got " +
          std::to_string(options.operands.size());
    return std::nullopt;
  }
  return action;
}

// Why `script` does not fit `action`, or "".
std::string check_mode(Action action, const Script& script, const std::string& path) {
  const std::string name = "script \"" + path + "\"";
  if (action == Action::EXTRACT && script.mode != ScriptMode::EXTRACT) {
    return name + " packs (\"mode pack\"); use -w -r to re-import or -c to create";
  }
  if ((action == Action::REIMPORT || action == Action::CREATE) && script.mode != ScriptMode::PACK) {
    return name + " extracts (\"mode extract\"); -r and -c need a script with \"mode pack\"";
  }
  return "";
}

}  // namespace

int run_archive_tool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  std::string why;
  const auto options = parse_options(args, why);
  const auto action = options ? choose_action(*options, why) : std::nullopt;
  if (!action) {
    err << "quickbms: error: " << why << "\n" << USAGE;
    return EXIT_BAD_USAGE;
  }
  const std::string& script_path = options->operands[0];
  const auto script = read_script(script_path, why);
  if (!script) {
    err << "quickbms: error: " << why << "\n";
    return EXIT_BAD_USAGE;
  }
  if (const std::string mismatch = check_mode(*action, *script, script_path); !mismatch.empty()) {
    err << "quickbms: error: " << mismatch << "\n";
    return EXIT_BAD_USAGE;
  }
  const std::string& archive = options->operands[1];
  const EntryFilter& filter = options->filter;
  bool done = false;
  ReimportEnd reimported = ReimportEnd::DONE;
  switch (*action) {
    case Action::EXTRACT:
      done = extract_archive(archive, options->operands[2], filter, out, why);
      break;
    case Action::REIMPORT:
      reimported = reimport_folder(archive, options->operands[2], filter, out, {in, err}, why);
      done = reimported == ReimportEnd::DONE;
      break;
    case Action::CREATE:
      done = create_archive(archive, options->operands[2], filter, out, why);
      break;
    case Action::LIST:
      done = list_archive(archive, filter, out, why);
      break;
  }
  out.flush();
  if (!done) {
    err << "quickbms: error: " << why << "\n";
    return reimported == ReimportEnd::REFUSED ? EXIT_REFUSED : EXIT_FAILED;
  }
  return EXIT_OK;
}
