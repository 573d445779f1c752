// Who may write a directory the nodes use (the host directory, the module
// directory): a user other than the nodes' user and root who may write it
// could plant links and files there that the nodes would use. The node
// checks both directories at its start and logs one warning line for each
// such directory, naming it, the users and the command that mends it.
// (quorcfg has its own check with the same words, in setup/.)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What the check knows of a directory and of the nodes' user.
struct DirectoryWriters {
  std::string dir;  // full path, ending in "/"
  uid_t owner = 0;
  std::string owner_name;
  std::string group_name;
  mode_t mode = 0;  // permission bits
  // The group's members other than the nodes' user and root, and whether
  // one of them has it as their primary group (no gpasswd takes that away).
  std::vector<std::string> group_others;
  bool others_primary = false;
  uid_t node = 0;
  std::string node_name;
  bool node_in_group = false;  // the nodes' user is in the directory's group
};

// The warning for the directory, "warning: <dir> may be written by ...;
// mend it with: <command>", or empty when only the nodes' user and root
// may write it.
std::string WritersWarning(const DirectoryWriters& w);

// The check of a real directory ("" is the current one) for this process's
// user: the warning, or empty (also when the directory cannot be looked at).
std::string DirectoryWritersWarning(const std::string& dir);
