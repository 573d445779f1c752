// File-exists test and the flag files that guard shared data files between
// nodes (a data file's name with its last character replaced by "X").
#pragma once

#include <string>
#include <string_view>

struct Door;

bool FileExists(Door& d, std::string_view name);
void DeleteIfExists(Door& d, std::string_view name);
void TakeFlagFile(Door& d, std::string_view data_file_name);
void DropFlagFile(Door& d, std::string_view data_file_name);
std::string FlagFileName(std::string_view data_file_name);
