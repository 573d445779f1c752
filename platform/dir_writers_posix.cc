#include "platform/dir_writers_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/own_file_posix.h"

namespace {

// A user's name, or the number where the system knows no name.
std::string NameOrNumber(uid_t uid) {
  const std::string name = LoginName(uid);
  return name.empty() ? std::to_string(uid) : name;
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

}  // namespace

std::string WritersWarning(const DirectoryWriters& w) {
  const bool others_write = (w.mode & S_IWOTH) != 0;
  const bool group_write = (w.mode & S_IWGRP) != 0 && !w.group_others.empty();
  const bool owner_writes = w.owner != w.node && w.owner != 0;
  if (!others_write && !group_write && !owner_writes) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(w.mode & 07777));
  std::vector<std::string> who;
  // Every user takes in the group's members.
  if (others_write) who.push_back("every user (mode " + std::string(mode) + ")");
  if (owner_writes) who.push_back("its owner " + w.owner_name);
  if (group_write && !others_write)
    who.push_back("group " + w.group_name + " (" + Joined(w.group_others, ", ") + ")");

  // The mend leaves the nodes' user able to write the directory: it becomes
  // the owner where it is not (unless root owns it and the nodes write
  // through the group), and nobody else keeps a right to write.
  std::vector<std::string> mend;
  const bool via_group = (w.mode & S_IWGRP) != 0 && w.node_in_group;
  bool node_owns = w.owner == w.node;
  if (!node_owns && (w.owner != 0 || !via_group || (group_write && w.others_primary))) {
    mend.push_back("chown " + w.node_name + " " + w.dir);
    node_owns = true;
  }
  std::string bits;
  if (group_write) {
    if (node_owns) {
      bits += "g";
    } else {
      for (const std::string& user : w.group_others) mend.push_back("gpasswd -d " + user + " " + w.group_name);
    }
  }
  if (others_write) bits += "o";
  if (!bits.empty()) mend.push_back("chmod " + bits + "-w " + w.dir);
  return "warning: " + w.dir + " may be written by " + Joined(who, ", ") + " besides the nodes' user " +
         w.node_name + " and root, who could plant links and files there that the nodes would use; mend it with: " +
         Joined(mend, " && ");
}

std::string DirectoryWritersWarning(const std::string& dir) {
  struct stat st {};
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DirectoryWriters w;
  w.owner = st.st_uid;
  w.mode = st.st_mode & 07777;
  w.node = geteuid();
  // Only a directory someone else may write costs the look at the users and
  // the full path of its name: a node's heap pages, once used, stay its
  // own, so the common start touches none for this check.
  const bool group_write = (w.mode & S_IWGRP) != 0;
  if ((w.mode & S_IWOTH) == 0 && !group_write && (w.owner == w.node || w.owner == 0)) return {};
  std::string path = dir;
  if (path.empty() || path[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return {};
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    path = cwd + (path.empty() ? "" : "/" + path);
  }
  if (path.back() != '/') path += '/';
  w.dir = path;
  w.owner_name = NameOrNumber(w.owner);
  w.node_name = NameOrNumber(w.node);
  if (group_write) {
    std::vector<char> buf(1 << 16);
    struct group gr {};
    struct group* found = nullptr;
    std::vector<std::string> members;
    if (getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      w.group_name = found->gr_name;
      for (char** m = found->gr_mem; *m != nullptr; ++m) members.emplace_back(*m);
    } else {
      w.group_name = std::to_string(st.st_gid);
    }
    for (const std::string& m : members)
      if (m != w.node_name && m != "root") w.group_others.push_back(m);
    // Users whose primary group it is are no members in the group's list.
    setpwent();
    while (struct passwd* pw = getpwent()) {
      if (pw->pw_gid != st.st_gid || pw->pw_uid == w.node || pw->pw_uid == 0) continue;
      if (std::find(w.group_others.begin(), w.group_others.end(), pw->pw_name) == w.group_others.end())
        w.group_others.emplace_back(pw->pw_name);
      w.others_primary = true;
    }
    endpwent();
    w.node_in_group = getegid() == st.st_gid;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, getgroups(0, nullptr))));
    if (!groups.empty() && getgroups(static_cast<int>(groups.size()), groups.data()) >= 0)
      w.node_in_group = w.node_in_group || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  }
  return WritersWarning(w);
}
