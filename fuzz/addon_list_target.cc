// The uninstall's rewrite of the add-on list: split into lines, the module's
// entries dropped, joined again.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "setup/install.h"

namespace {

std::string Rewrite(std::string_view list) {
  return JoinListLines(RemoveModuleEntries(SplitListLines(list)));
}

}  // namespace

int FuzzOneUninstallList(const uint8_t* data, size_t size) {
  const std::string_view list = FuzzText(data, size);
  const std::vector<std::string> lines = SplitListLines(list);
  const std::vector<std::string> kept = RemoveModuleEntries(lines);
  const std::string out = JoinListLines(kept);

  for (const std::string& line : kept) {
    FuzzCheck(!IsModuleEntry(line), "no module line is left in the list");
    FuzzCheck(line.find('\n') == std::string::npos, "a kept line holds no line feed");
  }
  // Each module line takes at most one line with it; every other line stays,
  // in its order.
  size_t modules = 0, k = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsModuleEntry(lines[i])) {
      ++modules;
      ++i;
      continue;
    }
    FuzzCheck(k < kept.size() && kept[k] == lines[i], "the other lines stay in their order");
    ++k;
  }
  FuzzCheck(k == kept.size(), "nothing is added to the list");
  FuzzCheck(kept.size() + 2 * modules >= lines.size(), "a module entry is two lines at most");
  // The rewritten list reads back as the same lines, and a second uninstall
  // changes nothing.
  FuzzCheck(SplitListLines(out) == kept, "the rewritten list reads back line for line");
  FuzzCheck(Rewrite(out) == out, "a second rewrite changes nothing");
  if (list.find("QUORVIN.EXE") == std::string::npos)
    FuzzCheck(kept == lines, "a list without the module keeps every line");
  return 0;
}
