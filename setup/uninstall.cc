/*
 * Asks for a host directory, checks it, and rewrites its add-on list without the module's entries.
 * The checks run as one chain, so the list is changed only when all of them pass, and each outcome
 * prints its own message before the shared pause.
 */
#include "setup/install.h"

#include "setup/setup_end.h"
#include "setup/setup_io.h"

// Works on the file that links lead to, so the scratch file sits beside the real list and a link
// to it is not itself the target.
void RemoveModuleFromList(SetupFiles& files, const std::string& host) {
  const std::string list = files.ResolveLinks(AddonListPath(files, host));
  const size_t slash = list.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : list.substr(0, slash + 1);
  std::string scratch_name = files.FindFile(dir, "3RDPARTY.MAX");
  if (scratch_name.empty()) scratch_name = "3RDPARTY.MAX";
  std::optional<std::string> content = files.ReadFile(list);
  // Stops before the replacement, so an unreadable list is not mistaken for one without entries.
  if (!content) throw SetupIoError("cannot read " + list);
  files.ReplaceFile(dir + scratch_name, list,
                    JoinListLines(RemoveModuleEntries(SplitListLines(*content))));
}

void UninstallModule(Console& con, SetupFiles& files) {
  SetupPrint(con, "`\\`\\`\\  `2What directory is `0VARN `2in: `0");
  const std::optional<std::string> typed = ReadLineOrEscape(con, kDefaultHostDir, 50, true);
  // Cancelling here needs no cleanup, since the directory has not been changed yet.
  if (!typed) return;
  const std::string start = files.CurrentDir();
  std::string host = WithSeparator(*typed);

  if (!EnterDirectory(files, host)) {
    SetupPrint(con, "`\\  `2That directory doesn't exist!  Sheesh!`\\");
    SetupPrint(con, "  `0" + host + "`2: " + files.ChangeDirError() + "`\\");
  } else if (!IsModuleListed(files, host)) {
    SetupPrint(con,
               "`\\`\\  `0Q`2uorvin is not installed in this `0VARN `2directory.  If you wish to "
               "uninstall,`\\  please install `0Q`2uorvin first... but why?`\\");
  } else if (!HostFound(files, host)) {
    SetupPrint(con, "`\\  `2VARN is not even in that directory!`\\");
  } else if (const std::string refused = ListChangeProblem(files, AddonListPath(files, host)); !refused.empty()) {
    SetupPrint(con, "`\\  `2" + refused + "`\\");
  } else {
    RemoveModuleFromList(files, host);
    SetupPrint(con, "`\\`\\  `0Q`2uorvin has been successfully uninstalled.`\\");
  }

  MorePause(con);
  // Entering the host directory may have moved the program, so refusals and success alike come
  // back through here to the starting directory.
  files.ChangeDir(start);
}
