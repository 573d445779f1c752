#include "setup/install.h"

#include "setup/setup_io.h"

std::string ModuleProgramLine(const std::string& module_dir) { return module_dir + "QUORVIN.EXE *"; }

bool HostFound(SetupFiles& files, const std::string& host) {
  return FileFound(files, host + "VARN.EXE") || FileFound(files, host + "VARN");
}

std::string AddonListPath(SetupFiles& files, const std::string& host) {
  std::string name = files.FindFile(host, "3RDPARTY.DAT");
  return host + (name.empty() ? "3RDPARTY.DAT" : name);
}

ModuleProgram PrepareModuleProgram(SetupFiles& files, const std::string& module_dir,
                                   const std::string& host) {
  std::string found = files.FindFile(module_dir, "QUORVIN.EXE");
  if (found.empty()) found = files.FindFile(module_dir, "QUORVIN");
  if (found.empty()) return {ModuleProgramState::kMissing, ""};
  std::string problem = files.RunProblem(module_dir + found, host);
  if (!problem.empty()) return {ModuleProgramState::kCannotRun, problem};
  if (found != "QUORVIN.EXE") {
    std::string error = files.MakeLink(module_dir + "QUORVIN.EXE", found);
    if (!error.empty()) return {ModuleProgramState::kLinkFailed, error};
  }
  return {ModuleProgramState::kReady, ""};
}

void AppendModuleEntry(SetupFiles& files, const std::string& list, const std::string& module_dir) {
  std::optional<std::string> old = files.ReadFile(list);
  std::string entry = old && !old->empty() && old->back() != '\n' ? "\r\n" : "";
  entry += ModuleProgramLine(module_dir) + "\r\n" + std::string(kModuleNameLine) + "\r\n";
  files.AppendFile(list, entry);
}

bool InstallModule(Console& con, SetupFiles& files) {
  con.GotoXY(1, 10);
  const std::string start = WithSeparator(files.CurrentDir());
  SetupPrint(con, "  `2What directory is `0VARN `2in: `0");
  std::string host = WithSeparator(ReadLineDefault(con, kDefaultHostDir, 50, true));
  bool installed = false;

  if (!EnterDirectory(files, host)) {
    con.Write(7);
    SetupPrint(con, "`\\  `2It works better if you have a correct directory.`\\");
  } else if (IsModuleListed(files, host)) {
    SetupPrint(con,
               "`\\`\\  `0Q`2uorvin is already installed.  If you have a new version, "
               "uninstall`\\  your old version first.`\\");
  } else if (!HostFound(files, host)) {
    SetupPrint(con, "`\\  `2Oops!  `0VARN `2isn't even `0IN `2directory \"`0" + host + "`2\"!`\\");
  } else {
    const std::string list = AddonListPath(files, host);
    files.CreateIfMissing(list);

    std::string module_dir = start;
    SetupPrint(con, "`\\  `2Install `0Q`2uorvin in \"`0" + start + "`2\" (Y/N): `0");
    if (!AskYesNo(con)) {
      SetupPrint(con, "`\\  `0Q`2uorvin directory: `0");
      const int column = con.WhereX();
      for (;;) {
        con.GotoXY(column, con.WhereY());
        module_dir = ReadLineDefault(con, host + "QUORVIN/", 50, true);
        if (EnterDirectory(files, module_dir)) break;
        // The answer stands right before the cursor: blank it, so the next
        // offer is not read together with its tail.
        EraseBack(con, static_cast<int>(module_dir.size()));
      }
      module_dir = WithSeparator(module_dir);
    }

    const ModuleProgram program = PrepareModuleProgram(files, module_dir, host);
    switch (program.state) {
      case ModuleProgramState::kReady:
        AppendModuleEntry(files, list, module_dir);
        SetupPrint(con, "`\\`\\  `0Q`2uorvin has successfully been installed!`\\");
        installed = true;
        break;
      case ModuleProgramState::kMissing:
        SetupPrint(con, "`\\  `0Q`2uorvin is not in \"`0" + module_dir + "`2\"!`\\");
        break;
      case ModuleProgramState::kCannotRun:
        SetupPrint(con, "`\\  `0Q`2uorvin cannot be run by the nodes: `0" + program.detail + "`\\");
        break;
      case ModuleProgramState::kLinkFailed:
        SetupPrint(con, "`\\  `2Cannot make \"`0" + module_dir + "QUORVIN.EXE`2\": " + program.detail + "`\\");
        break;
    }
  }

  MorePause(con);
  if (installed) return true;
  files.ChangeDir(start);
  return false;
}
