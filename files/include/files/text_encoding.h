// What the result files and the target data file hold: the tool's text as it
// is, UTF-8, which holds every character. On Windows a file whose text goes
// beyond ASCII starts with the UTF-8 byte order mark (EF BB BF): Excel and
// Notepad there read a text file without it in the ANSI code page, so "ä"
// would show as "Ã¤" and a CJK character or an emoji as several letters; with
// the mark they read UTF-8. A file of ASCII alone gets no mark, so it stays
// byte for byte what the tool has always written and what the programs that
// read these files expect. Elsewhere UTF-8 is what every program reads: no
// mark there at all.
#pragma once

#include <string_view>

namespace arvelin::files {

// Whether the files of this system start with the mark when their text goes
// beyond ASCII.
#ifdef _WIN32
inline constexpr bool kMarksUtf8 = true;
#else
inline constexpr bool kMarksUtf8 = false;
#endif

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool isAscii(std::string_view text);

// What a file starts with, given whether its text goes beyond ASCII.
inline std::string_view fileStart(bool beyondAscii) {
    return kMarksUtf8 && beyondAscii ? kUtf8Mark : std::string_view();
}

}  // namespace arvelin::files
