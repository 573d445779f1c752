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
// The longest line kept from the add-on list; the rest of a line is dropped.
inline constexpr size_t kListLineLength = 255;

// The whole run: the menu until Quit, or until an install succeeds.
void SetupMenu(Console& con, SetupFiles& files);
// The program line of the module's entry for a module directory ending in
// "/": the directory, "QUORVIN.EXE" and " *".
std::string ModuleProgramLine(const std::string& module_dir);
// Returns true when the module was installed (the program then ends).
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
};
struct ModuleProgram {
  ModuleProgramState state;
  std::string detail;
};
// Makes sure module_dir holds the module program as QUORVIN.EXE, the name the
// entry gives: a program found as quorvin (the name it is built under) or as
// QUORVIN.EXE in another case gets a QUORVIN.EXE link beside it. The program
// must be runnable by the user the host's nodes run as (the owner of the host
// directory); it is checked before any link is made.
ModuleProgram PrepareModuleProgram(SetupFiles& files, const std::string& module_dir,
                                   const std::string& host);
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
// each cut to kListLineLength characters.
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
