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
// Takes the flag for reading the data file: where the module's queue
// orders its nodes, readers of this program hold the flag file together
// (each with a shared lock on it, the last one out removing it), while a
// writer (TakeFlagFile) waits for all of them and they for it. To every
// other program the flag is held as ever. Without the queue it is
// TakeFlagFile. DropFlagFile drops either kind.
void TakeFlagFileShared(Door& d, std::string_view data_file_name);
void DropFlagFile(Door& d, std::string_view data_file_name);
std::string FlagFileName(std::string_view data_file_name);
