// Placeholder until the real implementation lands.
#include "door/file_services.h"

#include <string>

#include "door/door.h"

bool FileExists(Door&, std::string_view) { return false; }
void DeleteIfExists(Door&, std::string_view) {}
void TakeFlagFile(Door&, std::string_view) {}
void DropFlagFile(Door&, std::string_view) {}
std::string FlagFileName(std::string_view name) { return std::string(name); }
