// Whom the program trusts with its files on a machine that other local
// users share, where another user may be able to write the host or module
// directory.
//
// The link rule, for the host's files (PLAYER.DAT, TIME.DAT, QUORVIN.DAT,
// LOGNOW.TXT, INFO.<n>, TOPDART.DAT, QUORVIN.RAT, QUORVIN.LOG): a symbolic
// link is followed only when its owner is this process's user, root, or the
// owner of the directory the link stands in (the rule the kernel applies to
// links in sticky directories, here in every directory). The sysop's own
// links keep working; a link that another user planted is refused.
//
// The own-file rule, for the module's own files (its flag files, the
// rewrites' temporaries, the flag queue's opens of the log): never reached
// through a link, and only a plain file of this process's user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// A file refused by one of the rules: the path of what was refused (a link
// of a chain may be another name than the one opened) and why, naming its
// kind and its owner ("refused, a symbolic link of mallory (uid 1001): ...").
struct FileRefusal {
  std::string path;
  std::string why;
};

// Opens `path` with open(2)'s flags (O_NOFOLLOW is added), following a
// symbolic link at its last component only where the link rule allows it,
// link after link. Answers the descriptor, or -1 with errno set; a refused
// link answers -1 with EPERM and *refused filled. A link's target is read
// from the link that was checked, so a link swapped meanwhile is never
// followed unchecked. Costs nothing more than the open where the name is
// no link.
int OpenFollowingAllowedLinks(const std::string& path, int flags, mode_t mode, FileRefusal* refused);

// Reads the symbolic link at `path`, checked by the link rule: 0 with
// *target (a relative link made relative to the link's own directory), or
// an errno value; EPERM with *refused filled for a refused link. A name
// that is no link any more answers 0 with *target = path.
int ReadAllowedLink(const std::string& path, std::string* target, FileRefusal* refused);

// Why a file of the program's own, as fstat or lstat found it, is refused;
// empty for a plain file of this process's user.
std::string OwnFileProblem(const struct stat& st);

// "mallory (uid 1001)": a user as messages name one.
std::string UserText(uid_t uid);
