// The node log's file on Linux: each line is appended with one write() on a
// descriptor opened with O_APPEND, so the lines of many nodes logging at once
// never tear or interleave (and under a lock held for that one write, for a
// directory on a network file system). The file is opened for each line and
// closed again, so a log rotated away during a visit is followed at once.
// A failure never stops a visit: it is answered, and a line that could not
// be written whole is cut back out of the file.
#pragma once

#include <string>
#include <string_view>

// Appends the line and a line feed to the file (found without regard to
// case, as the module's other files are; created under the name as given
// when missing). Answers 0, or the errno value of the failure. A symbolic
// link at the name is followed as the file layer follows links to the
// host's files (platform/file_trust_posix.h); a refused one answers EPERM
// and, where asked, *refused names the link, its owner and the rule.
int AppendLogLine(const std::string& path, std::string_view line, std::string* refused = nullptr);

// The local date and time now, "YYYY-MM-DD HH:MM:SS".
std::string LocalDateTime();
