/*
 * Turns the arguments of quorcfg into one CommandOutcome holding the text to print, the exit code
 * or the request to run the menu; nothing is printed here. RunCommandLine sorts out options and
 * operands, then hands over to Install, Uninstall or Status, which work on the system through
 * SetupFiles. Each of the three enters the Varn directory first by way of EnterHost and then reads
 * the add-on list. A SetupIoError thrown on the way becomes an ordinary refusal.
 */
#include "setup/commands.h"

#include <optional>

#include "setup/install.h"
#include "setup/setup_end.h"

#ifndef QUORVIN_VERSION
// Used when the build defines no version; --version then prints "quorcfg unknown".
#define QUORVIN_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: quorcfg\n"
    "       quorcfg install [--user USER] VARN_DIR [MODULE_DIR]\n"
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
         "             QUORVIN.EXE or quorvin; a MODULE_DIR that does not exist\n"
         "             is made for the nodes' user, with a link to the quorvin\n"
         "             beside quorcfg and a copy of the sample QUORVIN.RAT\n"
         "             --user USER: the user the nodes run as (default: the\n"
         "             owner of VARN_DIR), whose rights to run the program and\n"
         "             to write the module directory are checked\n"
         "  uninstall  remove every entry of the module from the list\n"
         "  status     say whether the module is listed, and where\n"
         "  (install and status warn of a Varn or module directory that a user\n"
         "  other than the nodes' user and root may write)\n"
         "\n"
         "Messages go to standard error. Exit status: 0 done (status: listed),\n"
         "1 refused or failed, nothing changed (not a Varn directory, no module\n"
         "program or one the nodes cannot run, a module directory the nodes\n"
         "cannot write, a program line too long for Varn, already installed, not\n"
         "installed, a read-only list, a file that could not be written), 2 wrong\n"
         "usage.\n";
}

CommandOutcome Usage(const std::string& why) {
  CommandOutcome o;
  o.code = kExitUsage;
  if (!why.empty()) o.err = "quorcfg: " + why + "\n";
  // Appended, so that the reason stands above the usage text; with an empty reason the usage text
  // stands alone.
  o.err += kUsage;
  return o;
}

CommandOutcome Refused(const std::string& message) {
  CommandOutcome o;
  o.code = kExitRefused;
  o.err = "quorcfg: " + message + "\n";
  return o;
}

// The exit code stays at CommandOutcome's default, and the message goes to err like the refusals,
// which leaves out to the help and version texts.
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

CommandOutcome Install(SetupFiles& files, const std::string& varn_dir, const std::string* given_module,
                       const std::string& user_name) {
  // Read before EnterHost, which changes the current directory; later it would no longer be the
  // place quorcfg was started from.
  const std::string start = WithSeparator(files.CurrentDir());
  std::string host;
  if (auto refused = EnterHost(files, varn_dir, host)) return *refused;
  NodeUser user;
  if (const std::string error = files.FindNodeUser(host, user_name, user); !error.empty()) return Refused(error);
  const std::string list = AddonListPath(files, host);
  std::vector<std::string> listed = ListedModuleLines(files, host);
  if (!listed.empty()) {
    return Refused("Quorvin is already installed in " + list + " (\"" + listed.front() +
                   "\"); uninstall it first");
  }
  // Asked before the module directory is made, so a list that cannot be changed is refused while
  // nothing has been created yet.
  if (const std::string refused = ListChangeProblem(files, list); !refused.empty()) return Refused(refused);
  std::string said;

  // A relative module directory is taken from where quorcfg was started; a
  // missing one is made.
  std::string module_dir = given_module ? *given_module : start;
  // EnterHost left the process in the Varn directory, so without this step a relative MODULE_DIR
  // would be looked up there.
  files.ChangeDir(start);
  bool made = false;
  // Only a directory named by the user is ever created; the default, the starting directory, is
  // just entered. An empty name is not created either and goes straight to EnterDirectory.
  if (given_module && !module_dir.empty() && !files.PathExists(module_dir)) {
    if (const std::string refused = SetUpModuleDirectory(files, module_dir, user); !refused.empty()) {
      return Refused(refused);
    }
    made = true;
  }
  if (!EnterDirectory(files, module_dir)) {
    return Refused("cannot enter the module directory " + module_dir + ": " + files.ChangeDirError());
  }
  // The lambdas below capture module_dir by reference and the later messages append file names to
  // it directly, so it must have its final form with the separator from here on.
  module_dir = WithSeparator(module_dir);
  // The warning for a root-owned Varn directory comes with the outcome, so
  // that the command it suggests fits it.
  auto warning = [&](bool installed) {
    const std::string words = RootOwnerWarning(user, host, module_dir, installed);
    return words.empty() ? words : "quorcfg: " + words + "\n";
  };
  // Who else may write the directories, said whatever the outcome.
  std::string writers;
  for (const std::string& w : WritersWarnings(files, {host, module_dir}, user)) writers += "quorcfg: " + w + "\n";
  // Refusals from here on go through this lambda instead of Refused: it takes back a module
  // directory made by this run and puts the warnings above the reason. A directory that was
  // already there is left in place.
  auto refuse = [&](const std::string& message) {
    if (made) TakeBackModuleDirectory(files, module_dir);
    CommandOutcome o = Refused(message);
    o.err = warning(false) + writers + o.err;
    return o;
  };

  if (std::string refused = ProgramLineProblem(module_dir); !refused.empty()) return refuse(refused);
  if (std::string refused = ModuleDirectoryProblem(files, module_dir, user); !refused.empty()) return refuse(refused);
  // Comes after the checks of the program line and the directory, because preparing may itself
  // have to make QUORVIN.EXE, as the kLinkFailed case shows.
  const ModuleProgram program = PrepareModuleProgram(files, module_dir, user);
  switch (program.state) {
    case ModuleProgramState::kReady:
      break;
    case ModuleProgramState::kMissing:
      return refuse("no module program in " + module_dir + " (QUORVIN.EXE or quorvin)");
    case ModuleProgramState::kDangling:
      return refuse("no module program in " + module_dir + ": " + program.detail);
    case ModuleProgramState::kCannotRun:
      return refuse("the nodes cannot run the module program: " + program.detail);
    case ModuleProgramState::kLinkFailed:
      return refuse("cannot make " + module_dir + "QUORVIN.EXE: " + program.detail);
  }
  // The list is written last, when every check has passed, so no refusal made through refuse
  // leaves an entry behind.
  AppendModuleEntry(files, list, module_dir);
  if (made) {
    said += "quorcfg: made the module directory " + module_dir + " for user " + user.name + ", with quorvin -> " +
            InstalledModuleProgram(files) + " and the sample QUORVIN.RAT\n";
  }
  CommandOutcome o = Done("installed: \"" + ModuleProgramLine(module_dir) + "\" added to " + list);
  // Warnings come first and the result last, so the "installed" line is the one left at the bottom
  // of the terminal.
  o.err = warning(true) + writers + said + o.err;
  return o;
}

CommandOutcome Uninstall(SetupFiles& files, const std::string& varn_dir) {
  std::string host;
  if (auto refused = EnterHost(files, varn_dir, host)) return *refused;
  const std::string list = AddonListPath(files, host);
  // Counted before the removal, since the list no longer holds the lines afterwards. The count
  // also picks the wording: "1 entry", "2 entries".
  const size_t entries = ListedModuleLines(files, host).size();
  if (entries == 0) return Refused("Quorvin is not installed in " + list);
  if (const std::string refused = ListChangeProblem(files, list); !refused.empty()) return Refused(refused);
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
  // Who may write the directories is checked for the nodes' user, the owner
  // of the Varn directory.
  NodeUser user;
  // An empty name asks for the owner of the Varn directory. When no user is found, status still
  // reports the entries and only the warnings about writers are left out.
  const bool user_known = files.FindNodeUser(host, "", user).empty();
  std::vector<std::string> dirs{host};
  for (const std::string& line : listed) {
    // For a line "/opt/q/QUORVIN.EXE *", dir becomes "/opt/q/" and program, once the trailing " *"
    // is cut off, "/opt/q/QUORVIN.EXE", a path that FileFound can look up.
    const std::string dir = line.substr(0, line.find("QUORVIN.EXE"));
    std::string program = line;
    if (program.size() >= 2 && program.compare(program.size() - 2, 2, " *") == 0) program.resize(program.size() - 2);
    o.err += "quorcfg: Quorvin is installed in " + list + ": \"" + line + "\", module directory " + dir;
    if (!FileFound(files, program)) o.err += " (that program is missing)";
    o.err += "\n";
    dirs.push_back(dir);
  }
  if (user_known)
    for (const std::string& warning : WritersWarnings(files, dirs, user)) o.err += "quorcfg: " + warning + "\n";
  return o;
}

}  // namespace

CommandOutcome RunCommandLine(const std::vector<std::string>& args, bool input_is_terminal,
                              SetupFiles& files) {
  // Help and version are searched for in a pass of their own, so they win over any mistake
  // elsewhere on the line, and the first of them decides. Even "install --user -h" prints the
  // help.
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
  // --user USER (or --user=USER) belongs to install, anywhere after it.
  std::vector<std::string> operands_of;
  std::string user_name;  // empty: the owner of the Varn directory
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--user" || arg.rfind("--user=", 0) == 0) {
      // Compares the very first argument, so "--user bob install DIR" is refused as well as
      // "status --user bob DIR".
      if (args[0] != "install") return Usage("--user belongs to install");
      if (arg == "--user") {
        if (i + 1 == args.size()) return Usage("--user needs the name of a user");
        // Steps over the value, so the name is neither counted as an operand nor checked as an
        // option. When --user is repeated, the last name counts.
        user_name = args[++i];
      } else {
        // "--user=" is 7 characters long, so "--user=bob" gives "bob" and a bare "--user=" gives
        // the empty name refused below.
        user_name = arg.substr(7);
      }
      if (user_name.empty()) return Usage("--user needs the name of a user");
      continue;
    }
    // A lone "-" and an empty argument pass as operands.
    if (arg.size() > 1 && arg.front() == '-') return Usage("unknown option " + arg);
    operands_of.push_back(arg);
  }
  if (args.empty()) {
    if (!input_is_terminal) return Usage("the menu needs a terminal; for scripts use a command");
    CommandOutcome o;
    o.run_menu = true;
    return o;
  }

  // There is at least one operand here: args is not empty, and its first element was either kept
  // as an operand or ended the loop with a usage error.
  const std::string& command = operands_of[0];
  const size_t operands = operands_of.size() - 1;
  try {
    if (command == "install" && (operands == 1 || operands == 2)) {
      return Install(files, operands_of[1], operands == 2 ? &operands_of[2] : nullptr, user_name);
    }
    if (command == "uninstall" && operands == 1) return Uninstall(files, operands_of[1]);
    if (command == "status" && operands == 1) return Status(files, operands_of[1]);
  } catch (const SetupIoError& e) {
    return Refused(e.what());
  }
  // Reached by a known command only when its operand count did not fit above, which lets the
  // message tell a wrong count from an unknown command.
  if (command == "install" || command == "uninstall" || command == "status") {
    return Usage("wrong number of arguments for " + command);
  }
  return Usage("unknown command " + command);
}
