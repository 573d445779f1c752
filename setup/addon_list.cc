/*
 * Works on the add-on list as lines in memory and looks up files through SetupFiles. A module
 * entry is a pair: the program line, known by QUORVIN.EXE in it, and the name line after it. Text
 * can go through SplitListLines, RemoveModuleEntries and JoinListLines, and then has CR LF after
 * each line even where the input had a bare LF or no ending.
 */
#include "setup/install.h"

bool IsModuleEntry(std::string_view line) { return line.find("QUORVIN.EXE") != std::string_view::npos; }

std::vector<std::string> SplitListLines(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline at the very end starts no further line: "a\r\n" gives one line, and empty content
  // none.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = next;
  }
  return lines;
}

std::vector<std::string> RemoveModuleEntries(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsModuleEntry(lines[i])) {
      ++i;  // the entry's name line goes with it
      continue;
    }
    kept.push_back(lines[i]);
  }
  return kept;
}

std::string JoinListLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

bool FileFound(SetupFiles& files, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && !files.FindFile(dir, name).empty();
}

std::vector<std::string> ListedModuleLines(SetupFiles& files, const std::string& dir) {
  std::vector<std::string> found;
  std::string name = files.FindFile(dir, "3RDPARTY.DAT");
  if (name.empty()) return found;
  std::optional<std::string> content = files.ReadFile(dir + name);
  if (!content) return found;
  for (const std::string& line : SplitListLines(*content)) {
    if (IsModuleEntry(line)) found.push_back(line);
  }
  return found;
}

bool IsModuleListed(SetupFiles& files, const std::string& dir) { return !ListedModuleLines(files, dir).empty(); }

std::string WithSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool EnterDirectory(SetupFiles& files, std::string& dir) {
  if (!files.ChangeDir(dir)) return false;
  // An absolute path stays as the caller wrote it, without a separator added; a relative one
  // becomes the full path, which can only be asked for after the change.
  if (dir.front() != '/') dir = WithSeparator(files.CurrentDir());
  return true;
}
