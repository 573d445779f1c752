/*
 * Ends the program as kFileError, with the reason as text.
 */
#include "door/file_end.h"

#include <string>

#include "platform/files.h"
#include "platform/program_end.h"

// Call it before another failing file operation replaces the recorded failure.
void EndForFileFailure() { EndProgram(EndKind::kFileError, LastFileFailureText()); }

void EndForFile(std::string_view name, std::string_view why) {
  EndProgram(EndKind::kFileError, FullPathOf(name) + ": " + std::string(why));
}
