/*
 * Reads DOS text through a single byte of lookahead: Peek fills it, Get empties it, and line and
 * number reading are built on those two. The end is sticky, since Get never clears a peeked -1.
 * Names are resolved without regard to case before the file is opened.
 */
#include "config/text_reader.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// An exact match wins before the directory is searched. Only the last part is compared, so
// directories in the name must have the right case.
std::string FindFileNoCase(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (name.empty() || fs::exists(name, ec)) return name;
  fs::path p(name);
  fs::path dir = p.parent_path();
  std::string leaf = p.filename().string();
  // A bare name has an empty parent path, so the current directory is searched and the match is
  // returned without a "./" in front.
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return name;
  for (const auto& entry : it) {
    std::string candidate = entry.path().filename().string();
    if (SameNoCase(candidate, leaf)) return dir.empty() ? candidate : (dir / candidate).string();
  }
  return name;
}

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const std::string& name) {
  Close();
  std::error_code ec;
  std::string found = FindFileNoCase(name);
  // On Linux fopen can open a directory for reading and only the reads fail, so it is refused
  // here.
  if (std::filesystem::is_directory(found, ec)) return false;
  file_ = std::fopen(found.c_str(), "rb");
  peeked_ = -2;
  ended_ = false;
  failed_ = false;
  return file_ != nullptr;
}

void TextReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

int TextReader::Peek() {
  if (peeked_ != -2) return peeked_;
  if (ended_ || file_ == nullptr) return peeked_ = -1;
  int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) failed_ = true;
    ended_ = true;
    return peeked_ = -1;
  }
  if (c == 0x1A) {
    ended_ = true;
    return peeked_ = -1;
  }
  return peeked_ = c;
}

int TextReader::Get() {
  int c = Peek();
  if (c >= 0) peeked_ = -2;
  return c;
}

void TextReader::SkipLine() {
  for (;;) {
    int c = Get();
    if (c < 0 || c == '\n') return;
    if (c == '\r') {
      if (Peek() == '\n') Get();
      return;
    }
  }
}

bool TextReader::ReadLine(std::string& line, size_t max) {
  line.clear();
  // Checked before the loop so that a last line without a line end still counts, while nothing
  // after a final line end does.
  if (AtEnd()) return false;
  for (;;) {
    int c = Peek();
    if (c < 0) return true;
    if (c == '\r' || c == '\n') {
      SkipLine();
      return true;
    }
    Get();
    if (line.size() < max) {
      line.push_back(static_cast<char>(c));
    } else {
      // With max 3 and "abcde", d is taken and dropped, then SkipLine removes e and the line end.
      SkipLine();
      return true;
    }
  }
}

int TextReader::ReadNumber(int32_t* value) {
  *value = 0;
  for (;;) {
    int c = Peek();
    if (c < 0) return 100;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    Get();
  }
  bool negative = false;
  if (Peek() == '+' || Peek() == '-') negative = Get() == '-';
  int64_t v = 0;
  bool any = false;
  while (Peek() >= '0' && Peek() <= '9') {
    any = true;
    v = v * 10 + (Get() - '0');
    // Checking after each digit keeps v far from 64-bit overflow. The extra 1 lets 2147483648
    // through for a minus sign; without one it is refused below.
    if (v > int64_t{INT32_MAX} + 1) return 106;
  }
  if (!any) return 106;
  if (negative) v = -v;
  if (v > INT32_MAX) return 106;
  *value = static_cast<int32_t>(v);
  return 0;
}
