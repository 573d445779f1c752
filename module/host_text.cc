#include "module/host_text.h"

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kControlSequenceIntroducer = 0x9B;

// Bytes a terminal acts on instead of showing: the C0 controls and DEL.
bool IsControl(unsigned char b) { return b < 32 || b == kDelete; }

}  // namespace

std::string HostTextForFile(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!IsControl(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

std::string HostTextForCaller(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!IsControl(b) && b != kControlSequenceIntroducer) out.push_back(c);
  }
  return out;
}
