#include "config/handoff.h"

#include <cstring>
#include <string>
#include <string_view>

#include "config/node_config.h"
#include "config/shared_file.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/numbers.h"
#include "platform/files.h"
#include "platform/program_end.h"

namespace {

constexpr size_t kNameMax = 30;

[[noreturn]] void HandOffError(Door& d, const std::string& name, const std::string& why) {
  LocalPrintLine(d, "");
  LocalPrintLine(d, "ERROR: " + name + " cannot be read: " + why);
  EndProgram(EndKind::kConfigError, FullPathOf(name) + ": " + why);
}

void ShowNotStartedByHost(Door& d) {
  const std::string node = LongToText(d.call.NodeNumber);
  LocalPrintLine(d, "");
  LocalPrintLine(d, "  `%QUORVIN `2- a seat at the Quorvin's table in `0Lefty's `2bar");
  LocalPrintLine(d, "  `2An in-game module for `0VARN`2, written by the Quorvin developers.");
  LocalPrintLine(d, "  `2Free for every sysop to run, on as many nodes as the BBS has.");
  LocalPrintLine(d, "");
  LocalPrintLine(d, "  `2Thank you for keeping the Quorvin's bar open!");
  LocalPrintLine(d, "");
  LocalPrintLine(d,
                 "  `b(CANNOT FIND INFO." + node + " FOR PLAYER!  YOU MUST RUN THIS FROM VARN!)");
  LocalPrintLine(d, "");
}

// The hand-off file's lines, read as the host writes them.
class HandOffFile {
 public:
  HandOffFile(Door& d, std::string name) : d_(d), name_(std::move(name)) {}

  // Opens the file for reading: 0, or the DOS error of the open.
  int Open() {
    AssignShared(file_, name_);
    return OpenSharedForReading(d_, file_);
  }
  // A number line: blanks and line ends before the number are skipped, the
  // rest of its line is ignored; at the end of the file it reads as 0.
  int32_t Number() {
    ++line_;
    int32_t value = 0;
    const int result = ReadSharedNumber(file_, &value);
    CheckRead();
    if (result == kDosReadPastEnd) return 0;
    if (result != 0) {
      CloseShared(d_, file_);
      HandOffError(d_, name_, "line " + std::to_string(line_) + " holds no number.");
    }
    std::string rest;
    ReadSharedLine(file_, &rest, 0);
    CheckRead();
    return value;
  }
  // The player's record number: the file's first number, which must be
  // there. An empty file, or one whose first line holds no number, would
  // otherwise make the caller player 0.
  int32_t PlayerNumber() {
    int32_t value = 0;
    const int result = ReadSharedNumber(file_, &value);
    CheckRead();
    if (result != 0) {
      CloseShared(d_, file_);
      HandOffError(d_, name_, "line 1 holds no player number.");
    }
    line_ = 1;
    std::string rest;
    ReadSharedLine(file_, &rest, 0);
    CheckRead();
    return value;
  }
  // A text line, whole up to 255 characters; empty at the end of the file.
  std::string Text() {
    ++line_;
    std::string line;
    ReadSharedLine(file_, &line, 255);
    CheckRead();
    return line;
  }
  void Close() {
    if (CloseShared(d_, file_) != 0) HandOffError(d_, name_, FailureReason() + ".");
  }

  // The file layer's last failure: the system's reason and what failed.
  static std::string FailureReason() {
    const FileFailure& f = LastFileFailure();
    if (f.err == 0) return LastFileFailureText().substr(f.path.size() + 2);
    return std::string(std::strerror(f.err)) + " while " + FileOpVerb(f.op);
  }

  // A read that failed is no end of the file: the lines after it would read
  // as 0 and empty, a local call instead of the caller's line.
  void CheckRead() {
    if (file_.error == 0) return;
    const std::string why = FailureReason();
    CloseShared(d_, file_);
    HandOffError(d_, name_, why + ".");
  }

 private:
  Door& d_;
  std::string name_;
  SharedTextFile file_;
  int line_ = 0;
};

}  // namespace

std::string DropFileFor(int bbs_type, int node) {
  if (bbs_type < 0 || bbs_type >= static_cast<int>(DropFileName.size())) return {};
  std::string name(DropFileName[bbs_type]);
  for (char& c : name)
    if (c == 'x') c = static_cast<char>(48 + node);
  return name;
}

void LoadCallRecord(Door& d) {
  CallRecord& c = d.call;
  c.BaudRate = 0;
  d.handoff.DataDir.clear();
  const std::string name = "INFO." + LongToText(c.NodeNumber);
  // Only a file that is not there means the host did not start the module;
  // one that is there but cannot be used says why.
  HandOffFile file(d, name);
  const int there = file.Open();
  if (there == kDosFileNotFound) {
    ShowNotStartedByHost(d);
    EndProgram(EndKind::kConfigError, FullPathOf(name) + ": does not exist");
  }
  if (there != kDosOk) HandOffError(d, name, HandOffFile::FailureReason() + ".");
  const int32_t index = file.PlayerNumber();
  // A record number beyond 16 bits would name some other player's record.
  if (index < INT16_MIN || index > INT16_MAX)
    HandOffError(d, name, "line 1 is no player record number.");
  d.handoff.PlayerIndex = static_cast<int16_t>(index);
  d.handoff.Read = true;
  c.GraphicsMode = static_cast<uint8_t>(file.Number());
  d.handoff.RipMode = file.Text() == "RIP YES";
  file.Text();  // the fairy flag, read again at the visit's start
  c.TimeLeft = static_cast<int16_t>(file.Number());
  file.Text();
  c.FirstName = file.Text().substr(0, kNameMax);
  c.LastName = file.Text().substr(0, kNameMax);
  c.ComPort = static_cast<uint8_t>(file.Number());
  c.BaudRate = file.Number();
  c.LockedBaud = file.Number();
  file.Close();

  if (c.ComPort == 0) c.LocalMode = true;
}

void ShowBbsInfo(Door& d) {
  const CallRecord& c = d.call;
  SaveScreen(d, kInfoSlot);
  // The pause leaves its own colour; the text colour comes back with the
  // screen so the sysop's next local text looks as before.
  const uint8_t attribute = d.screen.attribute();
  d.screen.ClearWindow();

  const std::string bar(29, '\xC4');
  const std::string_view software =
      c.BbsType < BbsTypeName.size() ? BbsTypeName[c.BbsType] : std::string_view("");
  const std::string lines[] = {
      "",
      "`0\xDA" + bar + "\xBF",
      "\xB3 `%VARN V3.50  BBS Information`0 \xB3",
      "\xC0" + bar + "\xD9",
      "",
      "     `2Baud rate`%: `0" + LongToText(c.BaudRate),
      "         `2Local`%: `0" + BoolText(c.LocalMode),
      "      `2Graphics`%: `0" + LongToText(c.GraphicsMode),
      "     `2Time left`%: `0" + LongToText(c.TimeLeft),
      "      `2Com Port`%: `0" + LongToText(c.ComPort),
      "          `2User`%: `0" + c.FirstName + " " + c.LastName,
      "  `2Access level`%: `0" + LongToText(c.AccessLevel),
      "   `2Node number`%: `0" + LongToText(c.NodeNumber),
      "   `2Locked Baud`%: `0" +
          (c.LockedBaud == 0 ? std::string("Not Locked") : LongToText(c.LockedBaud)),
      "",
      "  `2Software    `%: `0" + std::string(software),
      "  `2Drop file   `%: `0" + DropFileFor(c.BbsType, c.NodeNumber),
      "  `2Drop Path   `%:`0 " + c.DropPath,
      "",
  };
  for (const std::string& line : lines) LocalPrintLine(d, line);
  LocalMorePrompt(d);
  RestoreScreen(d, kInfoSlot);
  d.screen.set_attribute(attribute);
}
