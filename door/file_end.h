// Ends of the program for a failed file operation, with the reason the node
// log and the sysop's standard error show: the file's full path and why.
#pragma once

#include <string_view>

// The file layer's last failure: "<full path>: <the system's reason>".
[[noreturn]] void EndForFileFailure();
// A failure that is no system error (a file too short, a number missing):
// "<full path of name>: <why>".
[[noreturn]] void EndForFile(std::string_view name, std::string_view why);
