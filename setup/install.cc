/*
 * Checks a host and a module directory, makes the module program available under its registered
 * name and adds the entry to the host's add-on list. InstallModule is the menu's path through
 * these steps; the smaller functions hold the checks and words, which return an empty string when
 * nothing is wrong. The refusals come before the steps that change something, and the list entry
 * is written last, so a listed module has passed them all. Directories are joined to names by
 * plain concatenation, so most functions here need them to end in "/".
 */
#include "setup/install.h"

#include <optional>

#include "setup/setup_io.h"

// The capitals matter twice: PrepareModuleProgram provides the program under exactly this name,
// and IsModuleEntry looks for it in capitals when the entry is to be removed.
std::string ModuleProgramLine(const std::string& module_dir) { return module_dir + "QUORVIN.EXE *"; }

bool HostFound(SetupFiles& files, const std::string& host) {
  return FileFound(files, host + "VARN.EXE") || FileFound(files, host + "VARN");
}

std::string AddonListPath(SetupFiles& files, const std::string& host) {
  std::string name = files.FindFile(host, "3RDPARTY.DAT");
  return host + (name.empty() ? "3RDPARTY.DAT" : name);
}

ModuleProgram PrepareModuleProgram(SetupFiles& files, const std::string& module_dir, const NodeUser& user) {
  std::string found = files.FindFile(module_dir, "QUORVIN.EXE");
  if (found.empty()) found = files.FindFile(module_dir, "QUORVIN");
  if (found.empty()) {
    // Nothing was found under either name, but a link whose target is gone may still be there.
    // Telling it apart from a missing program lets the sysop see which target to restore.
    for (const char* name : {"QUORVIN.EXE", "quorvin"}) {
      std::string link;
      const std::string target = files.DanglingLink(module_dir, name, link);
      if (!target.empty()) {
        return {ModuleProgramState::kDangling, module_dir + link + " is a link to " + target + ", which does not exist"};
      }
    }
    return {ModuleProgramState::kMissing, ""};
  }
  // Asked before the link is made, so a program the nodes cannot run leaves the directory as it
  // was.
  std::string problem = files.RunProblem(module_dir + found, user);
  if (!problem.empty()) return {ModuleProgramState::kCannotRun, problem};
  // Covers quorvin as well as spellings such as Quorvin.exe. The link's target is the bare name
  // found, not a full path, so the link still leads to the program when the directory is moved.
  if (found != "QUORVIN.EXE") {
    std::string error = files.MakeLink(module_dir + "QUORVIN.EXE", found);
    if (!error.empty()) return {ModuleProgramState::kLinkFailed, error};
  }
  return {ModuleProgramState::kReady, ""};
}

std::string ProgramLineProblem(const std::string& module_dir) {
  const std::string line = ModuleProgramLine(module_dir);
  // The name and " *" take 13 characters, so a module directory of 242 characters, its "/"
  // included, gives 255 and passes, while one of 243 gives 256 and is refused.
  if (line.size() <= kListLineLength) return "";
  return "the program line \"" + line + "\" would be " + std::to_string(line.size()) +
         " characters long, and Varn reads at most " + std::to_string(kListLineLength) +
         " of a line in its add-on list: choose a shorter module directory";
}

std::string ModuleDirectoryProblem(SetupFiles& files, const std::string& module_dir, const NodeUser& user) {
  const AccessProblem problem = files.WriteProblem(module_dir, user);
  if (problem.reason.empty()) return "";
  std::string words = "the nodes cannot write the module directory " + module_dir +
                      " (TOPDART.DAT and QUORVIN.LOG are written there): " + problem.reason;
  if (!problem.mend.empty()) words += "; mend it with: " + problem.mend;
  return words;
}

std::string ListChangeProblem(SetupFiles& files, const std::string& list) {
  // A list that is a symbolic link is judged by the file it leads to, as that is the file whose
  // bytes change; the message still names the list by the path the sysop knows.
  const std::string why = files.ChangeProblem(files.ResolveLinks(list));
  return why.empty() ? "" : "cannot change " + list + ": " + why;
}

std::string ParentDirectory(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // For "/srv/varn/QUORVIN/" the loop leaves "/srv/varn/QUORVIN", whose last "/" is at index 9, so
  // the first 10 characters are kept: "/srv/varn/". Without any "/", rfind gives npos and npos + 1
  // wraps to 0, which yields the empty string. The loop spares a lone "/", so the root is its own
  // parent.
  return dir.substr(0, dir.rfind('/') + 1);
}

std::string ShellWord(const std::string& word) {
  // An empty word is not plain: unquoted it would vanish from the command and shift the words
  // after it.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+,:@%=") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // No escape works inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string RootOwnerWarning(const NodeUser& user, const std::string& host, const std::string& module_dir,
                             bool installed) {
  // A user named by the sysop is taken at their word, even root; the doubt exists just when root
  // was inferred from the directory's owner.
  if (user.named || user.uid != 0) return "";
  // The command the sysop copies must work as it stands: it names the
  // module directory too, and an entry just added must go first, or the
  // install would find the module listed already.
  const std::string install = "quorcfg install --user USER " + ShellWord(host) + " " + ShellWord(module_dir);
  return "warning: " + host +
         " is owned by root, so the checks take root as the user who runs the nodes; if they run as another "
         "user, " +
         (installed ? "install for that user in place of USER: quorcfg uninstall " + ShellWord(host) + " && " + install
                    : "name it in place of USER: " + install);
}

std::vector<std::string> WritersWarnings(SetupFiles& files, const std::vector<std::string>& dirs,
                                         const NodeUser& user) {
  std::vector<std::string> warnings;
  for (size_t i = 0; i < dirs.size(); ++i) {
    bool seen = false;
    // Compared with the separator added, so "/srv/varn" and "/srv/varn/" count as one directory
    // and give one warning, at the place of the first.
    for (size_t j = 0; j < i; ++j) seen = seen || WithSeparator(dirs[j]) == WithSeparator(dirs[i]);
    if (seen) continue;
    std::string warning = files.OtherWriters(dirs[i], user);
    if (!warning.empty()) warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::string InstalledModuleProgram(SetupFiles& files) {
  const std::string bin = files.ProgramDir();
  // The empty string is passed on rather than joined, as a bare "quorvin" would be looked up in
  // the current directory.
  return bin.empty() ? "" : bin + "quorvin";
}

std::string SampleSettingsPath(SetupFiles& files) {
  const std::string bin = files.ProgramDir();
  if (bin.empty()) return "";
  // The parent of the program's directory: /usr/bin/ gives /usr/.
  return ParentDirectory(bin) + "share/quorvin/QUORVIN.RAT";
}

std::string SetUpModuleDirectory(SetupFiles& files, const std::string& dir, const NodeUser& user) {
  const std::string cannot = "cannot make the module directory " + dir + ": ";
  // Everything that can be checked beforehand is checked before MakeDirectory, so these refusals
  // have nothing to take back.
  const std::string program = InstalledModuleProgram(files);
  if (program.empty()) return cannot + "the system does not say where quorcfg itself lies";
  if (!FileFound(files, program)) return cannot + "there is no module program " + program + " beside quorcfg";
  const std::string sample = SampleSettingsPath(files);
  if (!FileFound(files, sample)) return cannot + "there is no sample settings file " + sample;

  // Only the last level is made: a missing parent is named as such rather
  // than with the system's bare "No such file or directory".
  const std::string parent = ParentDirectory(dir);
  if (!parent.empty() && !files.PathExists(parent)) return cannot + "its parent directory " + parent + " does not exist";
  const std::string error = files.MakeDirectory(dir, user);
  if (!error.empty()) return cannot + error;
  const std::string made = WithSeparator(dir);
  std::string failed = files.MakeLink(made + "quorvin", program);
  if (!failed.empty()) {
    failed = "cannot make " + made + "quorvin: " + failed;
  } else {
    failed = files.CopyFile(sample, made + "QUORVIN.RAT", user);
    if (!failed.empty()) failed = "cannot copy the sample settings: " + failed;
  }
  if (!failed.empty()) {
    // From here on the directory exists, so a failure at the link or at the copy has to remove it
    // again. It gets the form ending in "/", to which the names are joined.
    TakeBackModuleDirectory(files, made);
    return failed;
  }
  return "";
}

void TakeBackModuleDirectory(SetupFiles& files, const std::string& dir) {
  // The names go before the directory, because a directory that still holds entries cannot be
  // removed. Some may not exist, for instance when the first link already failed.
  for (const char* name : {"QUORVIN.EXE", "quorvin", "QUORVIN.RAT"}) files.Remove(dir + name);
  files.Remove(dir);
}

void AppendModuleEntry(SetupFiles& files, const std::string& list, const std::string& module_dir) {
  std::optional<std::string> old = files.ReadFile(list);
  // A list ending in "`0Other" without a line end gets CR LF first. An absent or empty list gets
  // none, or it would start with a blank line.
  std::string entry = old && !old->empty() && old->back() != '\n' ? "\r\n" : "";
  entry += ModuleProgramLine(module_dir) + "\r\n" + std::string(kModuleNameLine) + "\r\n";
  // Both lines go out in one call, so a program line is not written apart from the name line that
  // belongs to it.
  files.AppendFile(list, entry);
}

namespace {

// A refusal or warning in the menu: the words the command gives, on a line
// of their own.
void SayInMenu(Console& con, const std::string& words) { SetupPrint(con, "`\\  `2" + words + "`\\"); }

// Asks for the module directory until one can be entered; nothing on
// Escape. Each wrong answer is answered with the system's reason, and the
// question comes again on the next line.
std::optional<std::string> AskModuleDirectory(Console& con, SetupFiles& files, const std::string& host) {
  for (;;) {
    SetupPrint(con, "`\\  `0Q`2uorvin directory: `0");
    std::optional<std::string> typed = ReadLineOrEscape(con, host + "QUORVIN/", 50, true);
    if (!typed) return std::nullopt;
    // EnterDirectory may rewrite its argument into a full path, so it works on a copy and the
    // messages below can repeat the answer as it was typed.
    std::string dir = *typed;
    if (EnterDirectory(files, dir)) return WithSeparator(dir);
    SetupPrint(con, "`\\  `0" + *typed + "`2: " + files.ChangeDirError() + "`\\");
    // The hint is for a path that does not exist. One that exists but cannot be entered, such as a
    // plain file, gets just the system's reason.
    if (!typed->empty() && !files.PathExists(*typed)) {
      // A relative answer is taken from the Varn directory, the current one.
      const std::string full = typed->front() == '/' ? *typed : host + *typed;
      if (!files.PathExists(ParentDirectory(full))) {
        SetupPrint(con, "  `2Its parent directory `0" + ParentDirectory(full) + "`2 does not exist either.`\\");
      } else {
        SetupPrint(con, "  `2To make it for the nodes: quorcfg install " + ShellWord(host) + " " + ShellWord(full) +
                            "`\\");
      }
    }
  }
}

}  // namespace

bool InstallModule(Console& con, SetupFiles& files) {
  con.GotoXY(1, 10);
  // Read before anything changes the current directory: it is the module directory offered first,
  // and the place to return to on Escape or a refusal.
  const std::string start = WithSeparator(files.CurrentDir());
  SetupPrint(con, "  `2What directory is `0VARN `2in: `0");
  std::optional<std::string> typed = ReadLineOrEscape(con, kDefaultHostDir, 50, true);
  if (!typed) return false;
  std::string host = WithSeparator(*typed);
  bool installed = false;
  NodeUser user;

  // This test also acts: it makes the host directory current and turns a relative host into a full
  // path. The branches after it rely on both, and none of them creates or changes the list before
  // the last one.
  if (!EnterDirectory(files, host)) {
    con.Write(7);
    SetupPrint(con, "`\\  `2It works better if you have a correct directory.`\\");
    SetupPrint(con, "  `0" + host + "`2: " + files.ChangeDirError() + "`\\");
  } else if (IsModuleListed(files, host)) {
    SetupPrint(con,
               "`\\`\\  `0Q`2uorvin is already installed.  If you have a new version, "
               "uninstall`\\  your old version first.`\\");
  } else if (!HostFound(files, host)) {
    SetupPrint(con, "`\\  `2Oops!  `0VARN `2isn't even `0IN `2directory \"`0" + host + "`2\"!`\\");
  } else if (const std::string error = files.FindNodeUser(host, "", user); !error.empty()) {
    SayInMenu(con, error);
  } else if (const std::string unchangeable = ListChangeProblem(files, AddonListPath(files, host));
             !unchangeable.empty()) {
    SayInMenu(con, unchangeable);
  } else {
    // The path is settled before the file is created. A refusal or an Escape further down leaves a
    // newly created list in place, empty.
    const std::string list = AddonListPath(files, host);
    files.CreateIfMissing(list);

    // Y needs no branch of its own: module_dir already holds the start directory. N replaces it
    // with the answer, and an Escape at either question leaves it without a value.
    std::optional<std::string> module_dir = start;
    SetupPrint(con, "`\\  `2Install `0Q`2uorvin in \"`0" + start + "`2\" (Y/N): `0");
    const uint8_t answer = PickKey(con, "YN\x1B");
    if (answer == 27) {
      module_dir.reset();
    } else if (answer == 'N') {
      module_dir = AskModuleDirectory(con, files, host);
    }
    if (!module_dir) {
      files.ChangeDir(start);
      return false;
    }

    // The checks run one after the other and the first refusal is the one shown; the length is
    // tested first, as it needs no look at the disk.
    std::string refused = ProgramLineProblem(*module_dir);
    if (refused.empty()) refused = ModuleDirectoryProblem(files, *module_dir, user);
    if (!refused.empty()) {
      SayInMenu(con, refused);
    } else {
      // Warnings do not stop the install, so they are printed and the work goes on.
      for (const std::string& warning : WritersWarnings(files, {host, *module_dir}, user)) SayInMenu(con, warning);
      // May create the QUORVIN.EXE link, which is why it waits until the directory has passed its
      // checks.
      const ModuleProgram program = PrepareModuleProgram(files, *module_dir, user);
      switch (program.state) {
        case ModuleProgramState::kReady:
          AppendModuleEntry(files, list, *module_dir);
          SetupPrint(con, "`\\`\\  `0Q`2uorvin has successfully been installed!`\\");
          installed = true;
          break;
        case ModuleProgramState::kMissing:
          SetupPrint(con, "`\\  `0Q`2uorvin is not in \"`0" + *module_dir + "`2\"!`\\");
          break;
        case ModuleProgramState::kDangling:
          SetupPrint(con, "`\\  `0Q`2uorvin's program is missing: `0" + program.detail + "`\\");
          break;
        case ModuleProgramState::kCannotRun:
          SetupPrint(con, "`\\  `0Q`2uorvin cannot be run by the nodes: `0" + program.detail + "`\\");
          break;
        case ModuleProgramState::kLinkFailed:
          SetupPrint(con, "`\\  `2Cannot make \"`0" + *module_dir + "QUORVIN.EXE`2\": " + program.detail + "`\\");
          break;
      }
    }
    // Said once the outcome is known, so that its command fits it.
    if (const std::string warning = RootOwnerWarning(user, host, *module_dir, installed); !warning.empty())
      SayInMenu(con, warning);
  }

  // Each outcome but Escape meets here, so its message stays on the screen until the sysop has
  // read it.
  MorePause(con);
  // A success does not go back to the start directory: the host directory stays current after Y,
  // the module directory after N.
  if (installed) return true;
  files.ChangeDir(start);
  return false;
}
