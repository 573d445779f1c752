/*
 * Both filters copy the text byte by byte, keeping order and leaving out control bytes; the
 * caller's version drops one byte value more.
 */
#include "module/host_text.h"

namespace {

constexpr unsigned char kControlSequenceIntroducer = 0x9B;

}  // namespace

std::string HostTextForFile(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Without the cast, a signed char would make 80h compare as -128 and be dropped.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
  return out;
}

std::string HostTextForCaller(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != kControlSequenceIntroducer) out.push_back(c);
  }
  return out;
}
