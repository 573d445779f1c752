#include "module/high_score.h"

#include "config/shared_file.h"
#include "door/door.h"
#include "door/file_end.h"
#include "door/file_services.h"
#include "door/numbers.h"
#include "module/game.h"
#include "module/host_text.h"
#include "module/prompts.h"
#include "platform/files.h"
#include "platform/program_end.h"

namespace {

std::string RecordFile(const std::string& module_dir) { return module_dir + "TOPDART.DAT"; }

// The record on disk; a missing file gives the starting record only when
// may_start (a file that vanished again after its starting record was found
// in the way is an error).
HighScore ReadRecord(Door& d, const std::string& module_dir, bool may_start);

}  // namespace

void WriteHighScore(Door& d, const std::string& module_dir, const HighScore& record) {
  // A created shared text file goes to a temporary file that is renamed over
  // the old one when closed, so a crash or a full disk never leaves a short
  // record behind.
  SharedTextFile f;
  AssignShared(f, RecordFile(module_dir));
  if (CreateShared(d, f) != kDosOk) EndForFileFailure();
  // The holder's name stays one line, so the record reads back as written.
  WriteSharedLine(f, HostTextForFile(record.name));
  WriteSharedLine(f, IntToText(record.score));
  if (CloseShared(d, f) != kDosOk) EndForFileFailure();
}

void RaiseHighScore(Door& d, const std::string& module_dir, const HighScore& record) {
  const std::string name = RecordFile(module_dir);
  TakeFlagFile(d, name);
  // Dropped at every way out, an end of the program on a failed write too.
  struct Drop {
    Door& d;
    const std::string& name;
    ~Drop() { DropFlagFile(d, name); }
  } drop{d, name};
  if (record.score > ReadHighScore(d, module_dir).score) WriteHighScore(d, module_dir, record);
}

HighScore ResetHighScore(Door& d, const std::string& module_dir) {
  HighScore start{"Lefty", 50};
  const std::string bytes = start.name + "\r\n" + IntToText(start.score) + "\r\n";
  const int rc = WriteNewFile(RecordFile(module_dir), bytes);
  // A record that appeared meanwhile (or that the test for it missed) is
  // the record; it is read, never written over.
  if (rc == kDosFileExists) return ReadRecord(d, module_dir, false);
  if (rc != kDosOk) EndForFileFailure();
  return start;
}

HighScore ReadHighScore(Door& d, const std::string& module_dir) {
  return ReadRecord(d, module_dir, true);
}

namespace {

HighScore ReadRecord(Door& d, const std::string& module_dir, bool may_start) {
  std::string name = RecordFile(module_dir);
  SharedTextFile f;
  AssignShared(f, name);
  const int opened = OpenSharedForReading(d, f);
  if (opened == kDosFileNotFound && may_start) return ResetHighScore(d, module_dir);
  if (opened != kDosOk) EndForFileFailure();
  // Lines missing at the end read as empty: an empty file is the empty name
  // with 0, which any positive total beats.
  HighScore record;
  std::string score_text;
  ReadSharedLine(f, &record.name);
  ReadSharedLine(f, &score_text);
  // A line that cannot be read is no end of the file.
  if (f.error != kDosOk) {
    const std::string why = LastFileFailureText();
    CloseShared(d, f);
    EndProgram(EndKind::kFileError, why);
  }
  if (CloseShared(d, f) != kDosOk) EndForFileFailure();
  record.score = TextToInt(score_text);
  return record;
}

}  // namespace

void TalkDarts(Game& g) {
  Door& d = g.door;
  HighScore record = ReadHighScore(d, g.ModuleDirectory);
  std::string name = HostTextForFile(g.player.Name());
  PrintCentered(d,
                "`\\`\\`0\"`2What is the best darts score you have ever seen, `0Q`2uorvin?`0\" "
                "`2you inquire.`\\");
  std::string score = IntToText(record.score);
  if (StripCodes(HostTextForFile(record.name)) == StripCodes(name)) {
    PrintCentered(d, "`0\"`2The time you got `%" + score + "`2 is definately the best!`0\" `2he smiles.");
    PrintCentered(d, "`2You smile too.  It's a beautiful thing.");
  } else {
    PrintCentered(d, "`0\"`2When `0" + HostTextForCaller(record.name) + "`2 got a `%" + score +
                         "`2, I imagine,\" `2he answers`\\");
    PrintCentered(d, "`0\"`2Some day I will be that good!`0\" `2you declare.");
    PrintCentered(d, "`2He smiles.  You smile too.  It's a beautiful thing.");
  }
  MorePrompt(d);
}
