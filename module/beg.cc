/*
 * Runs one request for a gift, from the menu in the bar to the granted or refused answer. BegMenu
 * reads a key, marks the day's visit as used, prints the plea and calls the gift's function from a
 * table. The gift functions draw on g.random against the sysop's odds in g.odds, then either hand
 * over to Refuse or change the player's record through its getters and setters, with additions
 * that stop at the type's limits. The result also goes to the node log. Gold and children are
 * announced in the news, and there the spent visit has to be saved first, because a news file that
 * cannot be written ends the program.
 */
#include "module/beg.h"

#include <cstdint>
#include <limits>
#include <string>

#include "config/shared_file.h"
#include "door/door.h"
#include "door/file_end.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "door/output.h"
#include "module/game.h"
#include "module/host_text.h"
#include "module/prompts.h"
#include "module/random.h"
#include "platform/program_end.h"

namespace {

void Line(Game& g, std::string_view text) { DoorPrintLine(g.door, text); }
void Print(Game& g, std::string_view text) { DoorPrint(g.door, text); }

bool Female(const Game& g) { return g.player.IsFemale(); }

// The player's name (with its colour codes) as the caller and the news see
// it: without the control bytes the host's record may carry.
std::string Name(const Game& g) { return HostTextForCaller(g.player.Name()); }

// A per-level amount (STRAMT, DEFAMT, HITAMT times the level) in 16 bits.
// A large setting at a high level would wrap round to a negative amount and
// take from the player what the gift should give; it stops at 32767.
int16_t PerLevel(int16_t amount, int16_t level) {
  // The product of two 16-bit values fits 32 bits, so it is exact before the limits are applied. A
  // setting of 5000 at level 12 gives 60000, which is returned as 32767.
  int32_t product = static_cast<int32_t>(amount) * level;
  if (product > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (product < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(product);
}

}  // namespace

int32_t ScaleByLevel(int32_t amount, int16_t level) {
  // Only the low byte of the level counts: level 267 (256 + 11) is treated as 11 and halves once,
  // while a negative level such as -1 has the low byte 255 and leaves the amount whole.
  int low = static_cast<uint16_t>(level) & 0xFF;
  if (level == 12 || low > 11) return amount;
  // Each division drops its remainder toward zero, so the steps are not the same as a shift for
  // negative amounts: -3 at level 11 gives -1. At level 1 there are eleven halvings, which turn
  // 1,000,000 into 488.
  for (int i = 0; i < 12 - low; ++i) amount /= 2;
  return amount;
}

void AddCapped32(int32_t& field, int32_t amount) {
  // Added in 64 bits, since the sum of two 32-bit values could already overflow before the
  // comparison. A negative amount is held at the lowest value in the same way.
  int64_t sum = static_cast<int64_t>(field) + amount;
  if (sum > std::numeric_limits<int32_t>::max()) sum = std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) sum = std::numeric_limits<int32_t>::min();
  field = static_cast<int32_t>(sum);
}

void AddCapped16(int16_t& field, int16_t amount) {
  // Added in 32 bits for the same reason: 32740 + 60 gives 32800, which is stored as 32767.
  int32_t sum = static_cast<int32_t>(field) + amount;
  if (sum > std::numeric_limits<int16_t>::max()) sum = std::numeric_limits<int16_t>::max();
  if (sum < std::numeric_limits<int16_t>::min()) sum = std::numeric_limits<int16_t>::min();
  field = static_cast<int16_t>(sum);
}

void AddNews(Game& g, std::string_view text, bool separator) {
  Door& d = g.door;
  // The shared append creates a missing news file, so a host that has not
  // written today's news yet still gets the lines; only a real failure to
  // write ends the program (the gift stays in the record; its spent visit
  // was saved before the first news line, SaveSpentVisit).
  SharedTextFile news;
  AssignShared(news, d.handoff.DataDir + "LOGNOW.TXT");
  if (AppendShared(d, news) != kDosOk) EndForFileFailure();
  // One line each, whatever the texts in it held.
  WriteSharedLine(news, "  " + HostTextForFile(text));
  if (separator) WriteSharedLine(news, "`.                                `2-`0=`2-`0=`2-`0=`2-");
  // The close is checked like the opening, so a failure that is reported only here still ends the
  // program instead of passing for news written.
  if (CloseShared(d, news) != kDosOk) EndForFileFailure();
}

void BegSpeech(Game& g, std::string_view what) {
  Line(g, "  `0\"`2Please, please oh `0Quorvin`2, may I have " + std::string(what) + "`0\"");
  Line(g, "");
  Print(g, "  `2After carefully thinking");
  SlowPrint(g.door, "....");
  Line(g, "");
  Line(g, "");
}

// One node log line for the gift asked: "gift gold: granted 1,200".
void LogGift(Game& g, std::string_view gift, std::string_view result) {
  LogEvent(g.door, "gift " + std::string(gift) + ": " + std::string(result));
}

// Takes a draw of its own after the one that refused the gift, so a refusal uses two numbers from
// g.random. The log line is written before the speech is chosen and is the same for all five.
void Refuse(Game& g, std::string_view gift) {
  LogGift(g, gift, "refused");
  std::string name = Name(g);
  switch (g.random.Draw(5)) {
    case 0:
      Line(g, "  `0\"`2" + name + "`2, I cannot help you.`0\"");
      break;
    case 1:
      Line(g, "  `0\"`2I am sorry, " + name + "`2, not today.");
      break;
    case 2:
      Line(g, "  `0\"`2That is something you must earn on your own, `0" + name + "`0\"");
      break;
    case 3:
      Line(g, "  `0\"`2Gifts are for those who have not asked me twice this week.");
      Line(g, "  `2Go and swing your sword at something for a while, and perhaps");
      Line(g, "  `2the fates will remember your name before I do.`0\"`2");
      break;
    default:
      Line(g, "  `0\"`2No.  I will not give this gift.`0\"");
      break;
  }
}

void GiftExperience(Game& g) {
  if (!OneIn(g.random, g.odds.ExpChance)) return Refuse(g, "experience");
  Line(g, "  `0\"`2You came here just to ask for experience?!  You've offended");
  Line(g, "  `2me greatly!`0\" `2he screams as he holds a death sword to your throat.");
  Line(g, "");
  // The scaled amount is what gets logged and shown, even when the cap lets the record rise by
  // less.
  int32_t amount = ScaleByLevel(g.odds.ExpMost, g.player.Level());
  int32_t experience = g.player.Experience();
  AddCapped32(experience, amount);
  g.player.SetExperience(experience);
  LogGift(g, "experience", "granted " + WithCommas(amount));
  Line(g, "  `2Your leg becomes wet, but you gained `0" + WithCommas(amount) + "`2 experience");
}

void GiftStrength(Game& g) {
  if (!OneIn(g.random, g.odds.StrChance)) return Refuse(g, "strength");
  Line(g, "  `0\"`2You must do something for me.`0\"");
  Line(g, "");
  Line(g, "  `0\"`2Yes, anything!`0\" `2you say in desperation.");
  // The pause stands before the record is touched, so a program end raised while waiting here
  // leaves the strength as it was.
  MorePrompt(g.door);
  int16_t amount = PerLevel(g.odds.StrAmt, g.player.Level());
  int16_t strength = g.player.Strength();
  AddCapped16(strength, amount);
  g.player.SetStrength(strength);
  LogGift(g, "strength", "granted " + WithCommas(amount));
  Line(g, "");
  Line(g, "  `2As you walk around the bar moving the heavy oak tables wherever");
  Line(g, "  `2the `0Quorvin `2wants them, you wonder how it will increase your");
  Line(g, "  `2strength by `0" + WithCommas(amount) + "`2...");
}

void GiftDefense(Game& g) {
  if (!OneIn(g.random, g.odds.DefChance)) return Refuse(g, "defense");
  Line(g, "  `2He snaps his fingers to Lefty, who begins throwing plates and");
  // The armour's name comes from the host's record, so it is filtered for the caller just as the
  // player's name is.
  Line(g, "  `2goblets.  Next time your " + HostTextForCaller(g.player.ArmourName()) +
              " will guard you better.");
  Line(g, "");
  int16_t amount = PerLevel(g.odds.DefAmt, g.player.Level());
  int16_t defense = g.player.Defense();
  AddCapped16(defense, amount);
  g.player.SetDefense(defense);
  LogGift(g, "defense", "granted " + WithCommas(amount));
  Line(g, "  `2You gain `0" + WithCommas(amount) + " `2defense.");
}

void GiftHitpoints(Game& g) {
  if (!OneIn(g.random, g.odds.HitChance)) return Refuse(g, "hitpoints");
  int16_t amount = PerLevel(g.odds.HitAmt, g.player.Level());
  int16_t first = g.player.HitPoints();
  int16_t second = g.player.MaxHitPoints();
  // Current and greatest hitpoints are capped separately but rise by the same amount: 20 of 20
  // with a gift of 25 becomes 45 of 45.
  AddCapped16(first, amount);
  AddCapped16(second, amount);
  g.player.SetHitPoints(first);
  g.player.SetMaxHitPoints(second);
  LogGift(g, "hitpoints", "granted " + WithCommas(amount));
  Line(g, "  `2He snaps his fingers to Lefty, who brings over a strange smoking drink.");
  Line(g, "  `2You take it all down and feel `0" + WithCommas(amount) + " `2hitpoints better.");
}

void GiftGold(Game& g) {
  if (!OneIn(g.random, g.odds.GoldChance)) return Refuse(g, "gold");
  std::string name = Name(g);
  int32_t amount = ScaleByLevel(g.odds.GoldMost, g.player.Level());
  int32_t gold = g.player.Gold();
  AddCapped32(gold, amount);
  g.player.SetGold(gold);
  LogGift(g, "gold", "granted " + WithCommas(amount));
  Line(g, "  `0\"`2" + name + " `2how could I say no to a friend?`0\"");
  Line(g, "");
  Line(g, "  `2He gives you `0" + WithCommas(amount) + "`2 gold.");
  // Must come after SetGold and before AddNews. If the news cannot be written the program ends
  // inside AddNews, and a visit not yet saved as spent would let the player ask for the same gold
  // again.
  SaveSpentVisit(g);
  AddNews(g, "`2The `0Quorvin `2gives `0" + name + " `2some gold!", true);
}

void GiftCharm(Game& g) {
  int16_t charm = g.player.Charm();
  // The draw gives 1 up to the player's charm, and the gift is granted when that is at most
  // CharmWho. With CharmWho 25 and charm 100, a draw of 24 gives 25 and is granted, while 25 gives
  // 26 and is refused. A positive charm of 25 or less cannot be refused.
  int32_t r = g.random.Draw(static_cast<uint16_t>(charm)) + 1;
  if (g.odds.CharmWho < r) return Refuse(g, "charm");
  Line(g, "  `0\"`2Do you find `0Lefty `2good looking?`0\" `2he asks.");
  Line(g, "");
  if (Female(g)) {
    Line(g, "  `0\"`2Without a doubt, all signs point to yes,`0\" you say with a smile.");
  } else {
    Line(g, "  `0\"`2Well.. uhh, yeah.. for a guy,`0\" `2you stammer.");
  }
  Line(g, "");
  Line(g, "  `2Charm increased by `0" + WithCommas(g.odds.CharmAmt));
  // Capped like the other gifts: a charming player must not wrap round to
  // a negative charm in the host's player file.
  AddCapped16(charm, g.odds.CharmAmt);
  g.player.SetCharm(charm);
  LogGift(g, "charm", "granted " + WithCommas(g.odds.CharmAmt));
}

void GiftKids(Game& g) {
  if (!OneIn(g.random, g.odds.KidChance)) return Refuse(g, "kids");
  int16_t kids = g.player.Kids();
  AddCapped16(kids, 1);
  g.player.SetKids(kids);
  LogGift(g, "kids", "granted 1");
  Line(g, "  `0\"`2I think we still have a few of `#Marisel`2's down in the basement.`0\"");
  Line(g, "  `0Lefty `2returns with one.");
  Line(g, "");
  // Draws 0 to 48 give a boy and 49 to 99 a girl. This draw and the next follow the odds draw in a
  // fixed order, which scripted draws depend on.
  bool boy = g.random.Draw(100) + 1 < 50;
  // Gives a number from 23 to 219.
  int32_t number = 23 + g.random.Draw(197);
  Print(g, boy ? "  `2His" : "  `2Her");
  Line(g, " `2name is `0\"Number " + WithCommas(number) + "\" `2right now...");
  Print(g, "  `2What will you name ");
  Print(g, boy ? "`2him" : "`2her");
  Print(g, ": ");
  // Uses the count already raised by this gift, so a first child is "Number 1" by default. It has
  // nothing to do with the random number shown above.
  std::string fallback = "Number " + WithCommas(kids);
  std::string kid = InputLine(g.door, fallback, 20, true);
  // A name of colour codes alone would show as nothing in the news, so it counts as empty and the
  // default takes its place.
  if (StripCodes(kid).empty()) kid = fallback;
  std::string name = Name(g);
  // Saved once, after the name is typed and ahead of both news lines. The first of them asks for
  // no separator because the two lines form one item.
  SaveSpentVisit(g);
  AddNews(g, "`2The `0Quorvin `2gives `0" + name + " a kid!", false);
  AddNews(g, "`0" + name + "`2 names it `0\"`2" + kid + "`0\"`2", true);
}

void GiftFriendship(Game& g) {
  if (!OneIn(g.random, g.odds.HorseChance)) return Refuse(g, "friendship");
  Line(g, "  `0\"`2Friendship?!  Are we not friends!?`0\" `2he screams.");
  Line(g, "  `2He and `0Lefty `2both draw their death swords, so you run");
  // Logged before SetHorse below, since the text depends on whether the player had a horse on
  // arriving. A rider gains nothing, yet the visit is still used up.
  LogGift(g, "friendship", g.player.Horse() == 1 ? "granted (a horse already)" : "granted a horse");
  Print(g, "  `2out the back door, hop on ");
  if (g.player.Horse() == 1) {
    Print(g, "`2your ");
  } else {
    Print(g, "`2a nearby ");
    g.player.SetHorse(1);
  }
  Line(g, "`2horse, and swiftly ride off.");
}

void GiftVibration(Game& g) {
  if (Female(g)) {
    Line(g, "`0\"`2I have known you so long, " + Name(g) +
                "`2 yet I had no idea you felt this way!`0\"");
    Line(g, "");
    Line(g, "`0Q`2uorvin lustily moves toward you - but he trips over a chair thrown");
    Line(g, "in front of him by a tiny fairy!");
  } else {
    Line(g, "`0\"`2You filthy rat!  I will play no part in your vibrations!`0\" `2he screams.");
    Line(g, "");
    Line(g, "`0Q`2uorvin grabs his sword and moves toward you - but he trips over a");
    Line(g, "chair thrown in front of him by a tiny fairy!");
  }
  Line(g, "");
  Line(g, "`2After safely escaping, you try to find the fairy to thank it for its help, but");
  // The draw is made even when a fairy is already carried, so the number of draws does not depend
  // on the flag. A second fairy is never given: that case is logged and told as a refusal. The
  // flag belongs to the hand-off data and not to the player's record.
  bool caught = OneIn(g.random, g.odds.FairyChance);
  LogGift(g, "vibration", caught && !g.hand_off.Fairy ? "granted a fairy" : "refused");
  if (caught && !g.hand_off.Fairy) {
    Line(g, "`2instead you catch it for later use!");
    g.hand_off.Fairy = true;
  } else {
    Line(g, "`2it is nowhere to be found.  You hope it wasn't caught!");
  }
}

void GiftNothing(Game& g) {
  Line(g, "  `0\"" + Name(g) +
              "`2, you have come and asked for nothing.  I respect that.`0\"");
  Line(g, "");
  Print(g, "  `2You feel all warm and fuzzy inside, ");
  LogGift(g, "nothing", g.odds.Respect > 0 ? "granted " + WithCommas(g.odds.Respect) : "refused");
  // BegMenu leaves the visit unmarked for this choice, so it is marked here, and only when charm
  // is really given. With Respect at 0 the player may still beg later that day.
  if (g.odds.Respect > 0) {
    SetVisitFlag(g, 0);
    Line(g, "`2and you gain " + WithCommas(g.odds.Respect) + " charm!");
    int16_t charm = g.player.Charm();
    AddCapped16(charm, g.odds.Respect);
    g.player.SetCharm(charm);
  } else {
    Line(g, "`2but you don't get anything.");
  }
}

void BegMenu(Game& g) {
  Door& d = g.door;
  Line(g, "");
  Line(g, "");
  Line(g, "  `0\"`2Ok.  I'll listen,`0\" `2says the `0Quorvin");
  MorePrompt(d);
  ClearScreen(d);
  Line(g, "");
  Line(g, "");
  Line(g, "        `2Begging the `0Quorvin `2for a gift");
  Line(g, "`2-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  Line(g, "      `2(`0E`2)xperience              (`0S`2)trength");
  Line(g, "      `2(`0D`2)efense                 (`0H`2)itpoints");
  Line(g, "      `2(`0G`2)old                    (`0C`2)harm");
  Line(g, "      `2(`0K`2)ids                    (`0F`2)riendship");
  Line(g, "      `2(`0V`2)ibration               (`0N`2)othing");
  Line(g, "");
  Print(g, "  `2What will you ask for: ");
  uint8_t key = ChooseKey(d, "\rEDGKSHCFVN");
  // Asking for anything but nothing uses up the day's visit, granted or not.
  if (key != '\r' && key != 'N') SetVisitFlag(g, 0);
  Line(g, "");
  Line(g, "");
  struct Gift {
    uint8_t key;
    const char* plea;
    void (*run)(Game&);
  };
  // The keys here must agree with the string given to ChooseKey. A letter added only there would
  // mark the visit as used and then end in GiftNothing. "N" and Enter are left out on purpose of
  // the loop below: they find no entry and reach GiftNothing without a plea.
  static constexpr Gift kGifts[] = {
      {'E', "more experience", GiftExperience}, {'S', "more strength", GiftStrength},
      {'D', "more defense", GiftDefense},       {'H', "more hitpoints", GiftHitpoints},
      {'G', "some gold", GiftGold},             {'C', "some charm", GiftCharm},
      {'K', "children", GiftKids},              {'F', "friendship", GiftFriendship},
      {'V', "a buzzing in my pouch", GiftVibration},
  };
  for (const Gift& gift : kGifts) {
    if (gift.key == key) {
      BegSpeech(g, gift.plea);
      gift.run(g);
      return;
    }
  }
  GiftNothing(g);
}
