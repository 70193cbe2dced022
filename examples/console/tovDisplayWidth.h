// The columns a terminal gives UTF-8 text: what ConsoleHost's table lines up by.
#ifndef TOV_CONSOLE_TOVDISPLAYWIDTH_H
#define TOV_CONSOLE_TOVDISPLAYWIDTH_H

#include <cstddef>
#include <string>

// The width of well-formed UTF-8 text str in terminal columns, by Unicode's East Asian width:
// two for wide and fullwidth characters (CJK, Hangul, kana, emoji shown as pictures), none for
// combining marks, joiners and variation selectors, one for the rest. The same table on every
// platform.
std::size_t DisplayWidth(const std::string& str);

#endif
