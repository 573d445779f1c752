// Texts that come from the host's files (a player's name, the armour's name,
// the darts record's holder, a line of the hand-off file) on their way into
// the module's own line-based files and onto the caller's screen. The host
// stores whatever its game let a player type, so such a text may hold line
// ends or terminal control bytes; the colour language, made of printable
// bytes, passes as it is.
#pragma once

#include <string>
#include <string_view>

// For a line of a text file (TOPDART.DAT, LOGNOW.TXT, INFO.<n>): every byte
// below 32 and DEL (127) dropped, line ends included, so the text stays one
// line and holds no erase a later reader's terminal would act on.
std::string HostTextForFile(std::string_view text);

// For the caller's screen: every byte below 32 dropped (escape included), DEL
// (127) and the single-byte control sequence introducer 9Bh too, so a text can neither
// move the cursor, clear the screen nor talk to the caller's terminal. The
// module's own output makes the colours.
std::string HostTextForCaller(std::string_view text);
