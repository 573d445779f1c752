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
// Returns true when the module was installed (the program then ends).
bool InstallModule(Console& con, SetupFiles& files);
void UninstallModule(Console& con, SetupFiles& files);

// True when dir's 3RDPARTY.DAT can be read and holds a module line.
bool IsModuleListed(SetupFiles& files, const std::string& dir);
// True when a regular file of that path exists (its name's case not minded).
bool FileFound(SetupFiles& files, const std::string& path);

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
