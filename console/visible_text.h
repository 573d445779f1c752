// Text that comes from outside the program (a lock file's notes, which
// another user or a caller may have chosen in part; a node's refusal; a
// host name) as the sysop's terminal may show it: nothing in it can act on
// the terminal, and it is never longer than its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text with every byte that could act on a terminal written out
// visibly, as the node log writes bytes (\t, \r, \n or \xNN): the controls
// below 32 and 127, the C1 controls (U+0080 to U+009F), the Unicode marks
// that reorder or break a line (U+200E, U+200F, U+2028 to U+202E, U+2066 to
// U+2069), and every byte that is not part of well-formed UTF-8. The rest
// of the UTF-8 text stays as it is. At most `max_chars` characters come out;
// a text cut short ends in "…" (an escape is never cut).
std::string VisibleText(std::string_view text, size_t max_chars);

// Characters in a UTF-8 text (its continuation bytes not counted).
size_t VisibleWidth(std::string_view text);
