// Begging the Quorvin for one of ten gifts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Game;

// The gift menu of the bar: the caller picks a gift, pleads, and the gift is
// granted or refused by the sysop's odds.
void BegMenu(Game& g);
// The caller's plea for the gift named by `what`.
void BegSpeech(Game& g, std::string_view what);
// One of five refusals of the gift named (for the node log).
void Refuse(Game& g, std::string_view gift);

// The amount for a level: unchanged at level 12 (or a level whose low byte
// is above 11), halved once for each level below 12 otherwise.
int32_t ScaleByLevel(int32_t amount, int16_t level);
// Adds amount to field, held at the type's greatest value instead of
// wrapping round.
void AddCapped32(int32_t& field, int32_t amount);
void AddCapped16(int16_t& field, int16_t amount);

// Appends "  " + text as a line to the host's news file LOGNOW.TXT, then
// the separator line when asked. A missing news file is created; a failure
// to write ends the program.
void AddNews(Game& g, std::string_view text, bool separator);

// The ten gifts, each run after the plea (the odds are drawn inside).
void GiftExperience(Game& g);
void GiftStrength(Game& g);
void GiftDefense(Game& g);
void GiftHitpoints(Game& g);
void GiftGold(Game& g);
void GiftCharm(Game& g);
void GiftKids(Game& g);
void GiftFriendship(Game& g);
void GiftVibration(Game& g);
void GiftNothing(Game& g);
