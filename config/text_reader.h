// Reading the host's and the sysop's small text files: byte by byte or line
// by line, as DOS text files are read. A line ends at CR LF, a lone LF or a
// lone CR; an end-of-text byte (1Ah) ends the file. The last part of the
// name is matched without regard to case, as DOS file names are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // Opens the file for reading; false when it is missing or cannot be opened.
  bool Open(const std::string& name);
  void Close();

  // The next byte, or -1 at the end of the file (also at 1Ah and after a
  // read error).
  int Get();
  // The next byte without taking it, -1 at the end.
  int Peek();
  bool AtEnd() { return Peek() < 0; }

  // Reads one line into `line`, keeping at most `max` characters; the rest
  // of a longer line is skipped unread. False, with `line` empty, when the
  // file has no more lines.
  bool ReadLine(std::string& line, size_t max = 255);
  // Skips the rest of the current line, its line end included.
  void SkipLine();
  // Reads a whole number: skips blanks and line ends, then takes an optional
  // sign and decimal digits; the rest of the line stays unread. Answers 0,
  // 100 at the end of the text, or 106 for text that is no number or does
  // not fit 32 bits (the DOS error codes of such a read).
  int ReadNumber(int32_t* value);

  // True when a read from the open file failed (not the end of the file).
  bool failed() const { return failed_; }

 private:
  std::FILE* file_ = nullptr;
  int peeked_ = -2;  // -2: nothing peeked
  bool ended_ = false;
  bool failed_ = false;
};

// The name of an existing file whose last part equals that of `name` apart
// from case; `name` itself when it exists or when nothing matches.
std::string FindFileNoCase(const std::string& name);
