#include "setup/install.h"

#include "setup/setup_io.h"

namespace {

// The host is present when its program is in the directory.
bool HostFound(SetupFiles& files, const std::string& host) {
  return FileFound(files, host + "VARN.EXE") || FileFound(files, host + "VARN");
}

// Makes sure the module directory holds the module program as QUORVIN.EXE,
// the name the add-on list entry gives. A program found as quorvin (the name
// it is built under) or as QUORVIN.EXE in another case gets a QUORVIN.EXE
// link beside it. Returns false, with the reason in `error`, when there is no
// module program or the link cannot be made.
bool ModuleProgramReady(SetupFiles& files, const std::string& module_dir, std::string& error) {
  std::string found = files.FindFile(module_dir, "QUORVIN.EXE");
  if (found == "QUORVIN.EXE") return true;
  if (found.empty()) found = files.FindFile(module_dir, "QUORVIN");
  if (found.empty()) return false;
  error = files.MakeLink(module_dir + "QUORVIN.EXE", found);
  return error.empty();
}

}  // namespace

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
    std::string list_name = files.FindFile(host, "3RDPARTY.DAT");
    if (list_name.empty()) list_name = "3RDPARTY.DAT";
    const std::string list = host + list_name;
    files.CreateIfMissing(list);

    std::string module_dir = start;
    SetupPrint(con, "`\\  `2Install `0Q`2uorvin in \"`0" + start + "`2\" (Y/N): `0");
    if (!AskYesNo(con)) {
      SetupPrint(con, "`\\  `0Q`2uorvin directory: `0");
      const int column = con.WhereX();
      do {
        con.GotoXY(column, con.WhereY());
        module_dir = ReadLineDefault(con, host + "QUORVIN/", 50, true);
      } while (!EnterDirectory(files, module_dir));
      module_dir = WithSeparator(module_dir);
    }

    std::string link_error;
    if (ModuleProgramReady(files, module_dir, link_error)) {
      // An old list whose last line lacks its line end would swallow the
      // program line; end that line first.
      std::optional<std::string> old = files.ReadFile(list);
      std::string entry = old && !old->empty() && old->back() != '\n' ? "\r\n" : "";
      entry += module_dir + "QUORVIN.EXE *\r\n" + std::string(kModuleNameLine) + "\r\n";
      files.AppendFile(list, entry);
      SetupPrint(con, "`\\`\\  `0Q`2uorvin has successfully been installed!`\\");
      installed = true;
    } else if (!link_error.empty()) {
      SetupPrint(con, "`\\  `2Cannot make \"`0" + module_dir + "QUORVIN.EXE`2\": " + link_error + "`\\");
    } else {
      SetupPrint(con, "`\\  `0Q`2uorvin is not in \"`0" + module_dir + "`2\"!`\\");
    }
  }

  MorePause(con);
  if (installed) return true;
  files.ChangeDir(start);
  return false;
}
