// File-exists test and the flag files that guard shared data files between
// nodes (a data file's name with its last character replaced by "X").
#pragma once

#include <string>
#include <string_view>

struct Door;

// True when the file can be opened for shared reading; any failure reads
// as false. For the flag files, whose every failure means "not held".
bool FileExists(Door& d, std::string_view name);
// The file-exists test for a file the visit needs: 0 when the file is there
// (it opened, and closed again), kDosFileNotFound when there is no such
// file, and any other failure to open, lock or close it as its DOS error,
// with the path and the reason kept by the file layer. Only "no such file"
// means missing.
int CheckFileExists(Door& d, std::string_view name);
void DeleteIfExists(Door& d, std::string_view name);
void TakeFlagFile(Door& d, std::string_view data_file_name);
void DropFlagFile(Door& d, std::string_view data_file_name);
std::string FlagFileName(std::string_view data_file_name);
