// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// For one input of a file reader: at its end closes every descriptor opened
// during the input and empties the work directory. A reader that ends the
// program while a file is open leaves that file open (harmless in the
// program, which ends there), and a fuzzer running millions of inputs in one
// process would run out of descriptors.
class FuzzFileRun {
 public:
  FuzzFileRun();
  ~FuzzFileRun();
  FuzzFileRun(const FuzzFileRun&) = delete;
  FuzzFileRun& operator=(const FuzzFileRun&) = delete;

 private:
  std::vector<int> open_before_;
};

inline std::string_view FuzzText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
