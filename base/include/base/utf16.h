// UTF-8 <-> UTF-16, the one place where the tool converts text between its own
// form (UTF-8 everywhere) and the form Windows' wide calls take: ODBC, file
// names, the command line, the system's messages. Both directions give a defined result for anything that is not text:
// an unpaired surrogate, or a byte that starts or continues no valid UTF-8
// sequence, becomes U+FFFD, one per unit or per maximal invalid part, so a
// value is never cut short and never makes the conversion fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace arvelin::base {

// Appends `units` UTF-16 units to `out` as UTF-8. `carry` holds a high
// surrogate left at the end of the previous call (0: none): text read in
// pieces may be split between the two halves of a pair. Pass it to the next
// piece's call and finishUtf8() after the last one.
void appendUtf8(std::string& out, const char16_t* text, std::size_t units, char16_t& carry);
// Ends text read in pieces: a high surrogate still waiting becomes U+FFFD.
void finishUtf8(std::string& out, char16_t& carry);
// The whole of a UTF-16 text as UTF-8.
std::string utf8FromUtf16(std::u16string_view text);

// Appends UTF-8 text to `out` as UTF-16.
void appendUtf16(std::u16string& out, std::string_view text);
std::u16string utf16FromUtf8(std::string_view text);
// Whether the text is valid UTF-8, so that it becomes UTF-16 without a
// U+FFFD in place of bytes that are not text.
bool isUtf8(std::string_view text);

#ifdef _WIN32
// The same for Windows' wide strings, whose wchar_t is a UTF-16 unit.
std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);
#endif

}  // namespace arvelin::base
