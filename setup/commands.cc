#include "setup/commands.h"

#include <optional>

#include "setup/install.h"
#include "setup/setup_end.h"

#ifndef QUORVIN_VERSION
#define QUORVIN_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: quorcfg\n"
    "       quorcfg install VARN_DIR [MODULE_DIR]\n"
    "       quorcfg uninstall VARN_DIR\n"
    "       quorcfg status VARN_DIR\n"
    "       quorcfg -h | --help | -V | --version\n";

std::string HelpText() {
  return std::string(kUsage) +
         "\n"
         "Adds the Quorvin module's entry to Varn's add-on list (3RDPARTY.DAT in\n"
         "the Varn directory) or removes it. Without arguments: a menu on this\n"
         "terminal, offering " + std::string(kDefaultHostDir) + " as the Varn directory.\n"
         "\n"
         "  install    add the entry for the module program in MODULE_DIR (the\n"
         "             current directory when not given), found there as\n"
         "             QUORVIN.EXE or quorvin\n"
         "  uninstall  remove every entry of the module from the list\n"
         "  status     say whether the module is listed, and where\n"
         "\n"
         "Messages go to standard error. Exit status: 0 done (status: listed),\n"
         "1 refused or failed, nothing changed (not a Varn directory, no module\n"
         "program, already installed, not installed), 2 wrong usage.\n";
}

CommandOutcome Usage(const std::string& why) {
  CommandOutcome o;
  o.code = kExitUsage;
  if (!why.empty()) o.err = "quorcfg: " + why + "\n";
  o.err += kUsage;
  return o;
}

CommandOutcome Refused(const std::string& message) {
  CommandOutcome o;
  o.code = kExitRefused;
  o.err = "quorcfg: " + message + "\n";
  return o;
}

CommandOutcome Done(const std::string& message) {
  CommandOutcome o;
  o.err = "quorcfg: " + message + "\n";
  return o;
}

// Enters the Varn directory and makes `host` its full path ending in "/";
// the refusal when it cannot be entered or holds no host program.
std::optional<CommandOutcome> EnterHost(SetupFiles& files, const std::string& given, std::string& host) {
  host = WithSeparator(given);
  if (!EnterDirectory(files, host)) {
    return Refused("cannot enter the Varn directory " + given + ": " + files.ChangeDirError());
  }
  if (!HostFound(files, host)) return Refused(host + " is not a Varn directory: it holds no VARN.EXE");
  return std::nullopt;
}

CommandOutcome Install(SetupFiles& files, const std::string& varn_dir, const std::string* given_module) {
  const std::string start = WithSeparator(files.CurrentDir());
  std::string host;
  if (auto refused = EnterHost(files, varn_dir, host)) return *refused;
  const std::string list = AddonListPath(files, host);
  std::vector<std::string> listed = ListedModuleLines(files, host);
  if (!listed.empty()) {
    return Refused("Quorvin is already installed in " + list + " (\"" + listed.front() +
                   "\"); uninstall it first");
  }

  // A relative module directory is taken from where quorcfg was started.
  std::string module_dir = given_module ? *given_module : start;
  files.ChangeDir(start);
  if (!EnterDirectory(files, module_dir)) {
    return Refused("cannot enter the module directory " + module_dir + ": " + files.ChangeDirError());
  }
  module_dir = WithSeparator(module_dir);

  const ModuleProgram program = PrepareModuleProgram(files, module_dir, host);
  switch (program.state) {
    case ModuleProgramState::kReady:
      break;
    case ModuleProgramState::kMissing:
      return Refused("no module program in " + module_dir + " (QUORVIN.EXE or quorvin)");
    case ModuleProgramState::kCannotRun:
      return Refused("the nodes cannot run the module program: " + program.detail);
    case ModuleProgramState::kLinkFailed:
      return Refused("cannot make " + module_dir + "QUORVIN.EXE: " + program.detail);
  }
  AppendModuleEntry(files, list, module_dir);
  return Done("installed: \"" + ModuleProgramLine(module_dir) + "\" added to " + list);
}

CommandOutcome Uninstall(SetupFiles& files, const std::string& varn_dir) {
  std::string host;
  if (auto refused = EnterHost(files, varn_dir, host)) return *refused;
  const std::string list = AddonListPath(files, host);
  const size_t entries = ListedModuleLines(files, host).size();
  if (entries == 0) return Refused("Quorvin is not installed in " + list);
  RemoveModuleFromList(files, host);
  return Done("uninstalled: " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
              " removed from " + list);
}

CommandOutcome Status(SetupFiles& files, const std::string& varn_dir) {
  std::string host;
  if (auto refused = EnterHost(files, varn_dir, host)) return *refused;
  const std::string list = AddonListPath(files, host);
  const std::vector<std::string> listed = ListedModuleLines(files, host);
  if (listed.empty()) return Refused("Quorvin is not installed in " + list);
  CommandOutcome o;
  for (const std::string& line : listed) {
    const std::string dir = line.substr(0, line.find("QUORVIN.EXE"));
    std::string program = line;
    if (program.size() >= 2 && program.compare(program.size() - 2, 2, " *") == 0) program.resize(program.size() - 2);
    o.err += "quorcfg: Quorvin is installed in " + list + ": \"" + line + "\", module directory " + dir;
    if (!FileFound(files, program)) o.err += " (that program is missing)";
    o.err += "\n";
  }
  return o;
}

}  // namespace

CommandOutcome RunCommandLine(const std::vector<std::string>& args, bool input_is_terminal,
                              SetupFiles& files) {
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      CommandOutcome o;
      o.out = HelpText();
      return o;
    }
    if (arg == "-V" || arg == "--version") {
      CommandOutcome o;
      o.out = std::string("quorcfg ") + QUORVIN_VERSION + "\n";
      return o;
    }
  }
  for (const std::string& arg : args) {
    if (arg.size() > 1 && arg.front() == '-') return Usage("unknown option " + arg);
  }
  if (args.empty()) {
    if (!input_is_terminal) return Usage("the menu needs a terminal; for scripts use a command");
    CommandOutcome o;
    o.run_menu = true;
    return o;
  }

  const std::string& command = args[0];
  const size_t operands = args.size() - 1;
  try {
    if (command == "install" && (operands == 1 || operands == 2)) {
      return Install(files, args[1], operands == 2 ? &args[2] : nullptr);
    }
    if (command == "uninstall" && operands == 1) return Uninstall(files, args[1]);
    if (command == "status" && operands == 1) return Status(files, args[1]);
  } catch (const SetupIoError& e) {
    return Refused(e.what());
  }
  if (command == "install" || command == "uninstall" || command == "status") {
    return Usage("wrong number of arguments for " + command);
  }
  return Usage("unknown command " + command);
}
