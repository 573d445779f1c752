#include "module/odds.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "config/shared_file.h"
#include "door/door.h"
#include "door/node_log.h"
#include "door/output.h"
#include "platform/files.h"
#include "platform/program_end.h"

namespace {

struct OddsKey {
  std::string_view key;
  int32_t OddsSettings::*wide;    // the 32-bit settings
  int16_t OddsSettings::*narrow;  // the 16-bit settings
};

// In this order: a line is matched against the first key that fits.
const std::array<OddsKey, 16> kKeys{{
    {"EXPCHANCE", &OddsSettings::ExpChance, nullptr},
    {"EXPMOST", &OddsSettings::ExpMost, nullptr},
    {"STRCHANCE", nullptr, &OddsSettings::StrChance},
    {"STRAMT", nullptr, &OddsSettings::StrAmt},
    {"DEFCHANCE", nullptr, &OddsSettings::DefChance},
    {"DEFAMT", nullptr, &OddsSettings::DefAmt},
    {"GOLDCHANCE", &OddsSettings::GoldChance, nullptr},
    {"GOLDMOST", &OddsSettings::GoldMost, nullptr},
    {"HITCHANCE", nullptr, &OddsSettings::HitChance},
    {"HITAMT", nullptr, &OddsSettings::HitAmt},
    {"CHARMWHO", nullptr, &OddsSettings::CharmWho},
    {"CHARMAMT", nullptr, &OddsSettings::CharmAmt},
    {"KIDCHANCE", nullptr, &OddsSettings::KidChance},
    {"HORSECHANCE", nullptr, &OddsSettings::HorseChance},
    {"RESPECT", nullptr, &OddsSettings::Respect},
    {"FAIRYCHANCE", nullptr, &OddsSettings::FairyChance},
}};

// All decimal digits of the text joined in order, as a number; no digits, or
// a number beyond the signed 32-bit range, gives 0.
int32_t DigitsValue(std::string_view text) {
  int64_t value = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return 0;
  }
  return any ? static_cast<int32_t>(value) : 0;
}

// What one line did to the settings.
enum class OddsLine { kApplied, kNoKey, kAbove16Bits };

// Acts on one line that is not a comment.
OddsLine ApplyOddsLine(OddsSettings& odds, std::string_view line) {
  for (const OddsKey& k : kKeys) {
    if (line.size() <= k.key.size() || line.substr(0, k.key.size()) != k.key ||
        line[k.key.size()] != '=')
      continue;
    int32_t value = DigitsValue(line.substr(k.key.size()));
    if (k.wide != nullptr) {
      odds.*k.wide = value;
    } else if (value <= 32767) {
      odds.*k.narrow = static_cast<int16_t>(value);
    } else {
      // A value beyond a 16-bit setting's range leaves the setting as it was.
      return OddsLine::kAbove16Bits;
    }
    return OddsLine::kApplied;
  }
  return OddsLine::kNoKey;
}

// The file layer's last failure, on the caller's screen and as the end.
[[noreturn]] void EndForUnreadableOdds(Door& d) {
  const std::string why = LastFileFailureText();
  const FileFailure& failure = LastFileFailure();
  const std::string reason = failure.err != 0 ? std::string(std::strerror(failure.err)) +
                                                    " while " + FileOpVerb(failure.op)
                                              : why;
  DoorPrintLine(d, "");
  DoorPrintLine(d, "  `4ERROR: `%QUORVIN.RAT cannot be read: " + reason + ".");
  EndProgram(EndKind::kConfigError, why);
}

}  // namespace

void LoadOdds(Door& d, OddsSettings& odds, const std::string& module_dir) {
  odds = OddsSettings{};
  SharedTextFile file;
  const std::string name = module_dir + "QUORVIN.RAT";
  AssignShared(file, name);
  // Only a file that is not there means the built-in odds; one that is
  // there but cannot be opened or locked ends the visit like a failed read,
  // rather than giving gifts by odds the sysop never chose.
  const int opened = OpenSharedForReading(d, file);
  if (opened == kDosFileNotFound) return;
  if (opened != kDosOk) EndForUnreadableOdds(d);
  const std::string path = FullPathOf(name);
  std::string line;
  int number = 0;
  while (ReadSharedLine(file, &line, 255)) {
    ++number;
    if (line.empty() || line[0] == ';') continue;
    const OddsLine done = ApplyOddsLine(odds, line);
    if (done == OddsLine::kApplied) continue;
    LogEvent(d, "ignored: " + path + " line " + std::to_string(number) + ": " + LogQuoted(line) +
                    (done == OddsLine::kAbove16Bits ? " (above 32767)" : ""));
  }
  // A read that failed is no end of the file: the settings after it would
  // silently fall back to their defaults.
  if (file.error != 0) {
    const FileFailure why = LastFileFailure();
    CloseShared(d, file);
    RestoreFileFailure(why);
    EndForUnreadableOdds(d);
  }
  if (CloseShared(d, file) != kDosOk) EndForUnreadableOdds(d);
}
