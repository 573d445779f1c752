// The sysop's gift settings, QUORVIN.RAT in the module directory.
#pragma once

#include <cstdint>
#include <string>

struct Door;

struct OddsSettings {
  int32_t ExpChance = 2;       // EXPCHANCE: experience gift, 1 in N
  int32_t ExpMost = 1000000;   // EXPMOST: experience at level 12
  int16_t StrChance = 2;       // STRCHANCE
  int16_t StrAmt = 5;          // STRAMT: strength per level
  int16_t DefChance = 2;       // DEFCHANCE
  int16_t DefAmt = 2;          // DEFAMT: defense per level
  int32_t GoldChance = 2;      // GOLDCHANCE
  int32_t GoldMost = 4000000;  // GOLDMOST: gold at level 12
  int16_t HitChance = 2;       // HITCHANCE
  int16_t HitAmt = 5;          // HITAMT: hit points per level
  int16_t CharmWho = 25;       // CHARMWHO: charm gift certain up to this charm
  int16_t CharmAmt = 1;        // CHARMAMT
  int16_t KidChance = 2;       // KIDCHANCE
  int16_t HorseChance = 2;     // HORSECHANCE: friendship gift
  int16_t Respect = 1;         // RESPECT: charm for asking for nothing
  int16_t FairyChance = 2;     // FAIRYCHANCE
  bool operator==(const OddsSettings&) const = default;
};

// Sets every setting to its default, then reads module_dir + "QUORVIN.RAT"
// (module_dir ends in "/" or is empty). A missing file, or one that cannot
// be opened, leaves the defaults.
void LoadOdds(Door& d, OddsSettings& odds, const std::string& module_dir);
