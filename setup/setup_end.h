// The two ways the setup program stops early: the sysop's terminal is gone or
// a signal asked it to stop (SetupEnd), or a file operation on the add-on list
// failed (SetupIoError, with a message naming the file and the error). Both
// unwind to main, which gives the terminal back and exits with code 0.
#pragma once

#include <stdexcept>
#include <string>

struct SetupEnd {};

class SetupIoError : public std::runtime_error {
 public:
  explicit SetupIoError(const std::string& what) : std::runtime_error(what) {}
};
