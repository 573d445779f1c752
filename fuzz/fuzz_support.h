// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Aborts with the message when the rule does not hold.
void FuzzCheck(bool holds, std::string_view rule);

// Makes a private temporary directory the current directory, once per
// process; it is removed when the process ends. Answers its path with a
// trailing "/".
const std::string& FuzzWorkDir();

// Writes the bytes as the file `name` in the work directory, replacing it.
void FuzzWriteFile(const std::string& name, std::string_view bytes);
// Removes every file of the work directory.
void FuzzClearWorkDir();

inline std::string_view FuzzText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
