/*
 * One key loop serves both public readers. It shows the default, then applies each key to the
 * answer and the screen together until Enter ends it.
 */
#include "setup/setup_io.h"

namespace {

// The line editor; with `escape`, Escape gives up the question (nothing is
// returned), else it is ignored like every other control key.
std::optional<std::string> EditLine(Console& con, std::string_view default_answer, int max_length,
                                    bool clear_first, bool escape) {
  std::string answer(default_answer);
  con.WriteText(answer);
  uint8_t key = ReadKeyPlain(con);
  // The key that erases the default is not used up here. The loop handles it next, so a letter
  // becomes the first character, while Backspace finds an empty answer and does nothing.
  if (key != 13 && clear_first) {
    EraseBack(con, static_cast<int>(answer.size()));
    answer.clear();
  }
  while (key != 13) {
    if (key == 27 && escape) return std::nullopt;
    if (key > 30) {
      if (static_cast<int>(answer.size()) < max_length) {
        con.Write(key);
        answer += static_cast<char>(key);
      } else if (!answer.empty()) {
        EraseBack(con, 1);
        con.Write(key);
        answer.back() = static_cast<char>(key);
      }
    } else if (key == 8 && !answer.empty()) {
      con.Write(8);
      con.Write(' ');
      con.Write(8);
      answer.pop_back();
    }
    key = ReadKeyPlain(con);
  }
  return answer;
}

}  // namespace

std::string ReadLineDefault(Console& con, std::string_view default_answer, int max_length,
                            bool clear_first) {
  // The dereference cannot meet an empty optional, because EditLine returns nullopt only when
  // escape is true.
  return *EditLine(con, default_answer, max_length, clear_first, false);
}

std::optional<std::string> ReadLineOrEscape(Console& con, std::string_view default_answer, int max_length,
                                            bool clear_first) {
  return EditLine(con, default_answer, max_length, clear_first, true);
}
