// Installing the module into a host's add-on list (3RDPARTY.DAT) and taking
// it out again, and the menu that offers both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/console.h"
#include "setup/setup_files.h"

// Where the host is looked for unless the sysop types another directory.
inline constexpr std::string_view kDefaultHostDir = "/opt/varn";
// The module's name line in the add-on list.
inline constexpr std::string_view kModuleNameLine = "`0Q`2uorvin";
// The longest line the host reads from its add-on list: a longer program
// line would not start the module.
inline constexpr size_t kListLineLength = 255;

// The whole run: the menu until Quit, or until an install succeeds.
void SetupMenu(Console& con, SetupFiles& files);
// The program line of the module's entry for a module directory ending in
// "/": the directory, "QUORVIN.EXE" and " *".
std::string ModuleProgramLine(const std::string& module_dir);
// Returns true when the module was installed (the program then ends).
// Escape at a question goes back to the menu.
bool InstallModule(Console& con, SetupFiles& files);
void UninstallModule(Console& con, SetupFiles& files);

// True when dir's 3RDPARTY.DAT can be read and holds a module line.
bool IsModuleListed(SetupFiles& files, const std::string& dir);
// True when a regular file of that path exists (its name's case not minded).
bool FileFound(SetupFiles& files, const std::string& path);
// True when the directory (ending in "/") holds the host's program.
bool HostFound(SetupFiles& files, const std::string& host);
// The module's lines of dir's add-on list, in their order; empty when the
// list cannot be read.
std::vector<std::string> ListedModuleLines(SetupFiles& files, const std::string& dir);
// The path of the host's add-on list: the 3RDPARTY.DAT found in the host
// directory whatever its case, else the upper-case name.
std::string AddonListPath(SetupFiles& files, const std::string& host);

// Whether the module program in module_dir can be registered.
enum class ModuleProgramState {
  kReady,       // module_dir holds QUORVIN.EXE, which the nodes can run
  kMissing,     // neither QUORVIN.EXE nor quorvin is there
  kCannotRun,   // the nodes' user cannot run it; detail says why
  kLinkFailed,  // the QUORVIN.EXE link could not be made; detail says why
  kDangling,    // the program is a link that leads to nothing; detail names it
};
struct ModuleProgram {
  ModuleProgramState state;
  std::string detail;
};
// Makes sure module_dir holds the module program as QUORVIN.EXE, the name the
// entry gives: a program found as quorvin (the name it is built under) or as
// QUORVIN.EXE in another case gets a QUORVIN.EXE link beside it. The program
// must be runnable by the user the host's nodes run as; it is checked before
// any link is made.
ModuleProgram PrepareModuleProgram(SetupFiles& files, const std::string& module_dir, const NodeUser& user);

// The checks the menu and the commands share, each giving the same words
// (empty: nothing in the way).
// The module's program line for module_dir is longer than the host reads.
std::string ProgramLineProblem(const std::string& module_dir);
// The nodes' user may not write module_dir (ending in "/"), where the module
// writes TOPDART.DAT and QUORVIN.LOG: the reason and the mending command.
std::string ModuleDirectoryProblem(SetupFiles& files, const std::string& module_dir, const NodeUser& user);
// The add-on list may not be changed (read-only, or the system refuses).
std::string ListChangeProblem(SetupFiles& files, const std::string& list);
// The warning for a host directory owned by root when no user was named:
// the checks then prove nothing for nodes that run as another user. Its
// hint is the command that installs module_dir for another user from where
// the install left things (installed: the entry was added).
std::string RootOwnerWarning(const NodeUser& user, const std::string& host, const std::string& module_dir,
                             bool installed);
// The word as a shell reads it back: quoted when it holds anything but
// letters, digits and the punctuation of plain paths.
std::string ShellWord(const std::string& word);

// The warnings for the directories (the host's, the module's) that a user
// other than the nodes' user and root may write, one for each such
// directory, in their order.
std::vector<std::string> WritersWarnings(SetupFiles& files, const std::vector<std::string>& dirs,
                                         const NodeUser& user);

// The module program and sample settings a new module directory gets:
// quorvin beside the setup program, and ../share/quorvin/QUORVIN.RAT from
// the setup program's directory.
std::string InstalledModuleProgram(SetupFiles& files);
std::string SampleSettingsPath(SetupFiles& files);
// Makes the missing module directory `dir` for the user: the directory
// owned by the user, a link quorvin to the installed module program and a
// copy of the sample QUORVIN.RAT. Returns the refusal, empty on success;
// nothing is left behind when it is refused.
std::string SetUpModuleDirectory(SetupFiles& files, const std::string& dir, const NodeUser& user);
// Takes back what SetUpModuleDirectory made in `dir` (ending in "/"), with
// the QUORVIN.EXE link made in it since.
void TakeBackModuleDirectory(SetupFiles& files, const std::string& dir);
// Appends the module's entry for module_dir to the list (created when
// missing). An old last line without its line end is ended first, so it
// cannot swallow the program line.
void AppendModuleEntry(SetupFiles& files, const std::string& list, const std::string& module_dir);
// Rewrites the host's add-on list without the module's entries, through the
// scratch file 3RDPARTY.MAX. A list that is a symbolic link keeps the link:
// its target is replaced, the scratch file made beside the target.
void RemoveModuleFromList(SetupFiles& files, const std::string& host);

// A line of the add-on list belongs to the module when it holds
// "QUORVIN.EXE", in capitals.
bool IsModuleEntry(std::string_view line);
// The lines of an add-on list (CR LF or LF ended, the last one maybe not),
// whatever their length.
std::vector<std::string> SplitListLines(std::string_view content);
// The lines without the module's entries: each module line and the line after
// it are dropped.
std::vector<std::string> RemoveModuleEntries(const std::vector<std::string>& lines);
// The lines as a list file, each ended by CR LF.
std::string JoinListLines(const std::vector<std::string>& lines);

// Makes dir the current directory; false when that fails. A relative dir
// becomes the full path of the directory entered, since the add-on list must
// name the module by its full path and the files are found from there.
bool EnterDirectory(SetupFiles& files, std::string& dir);
// dir with "/" appended when missing.
std::string WithSeparator(std::string dir);
// The directory above dir, ending in "/" ("/srv/varn/" for /srv/varn/QUORVIN
// and /srv/varn/QUORVIN/); empty for a name without a directory.
std::string ParentDirectory(std::string dir);
