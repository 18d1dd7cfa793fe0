/*
 * Tests text for bytes beyond ASCII.
 */
#include "files/text_encoding.h"

#include <algorithm>

namespace arvelin::files {

bool isAscii(std::string_view text) {
    // Uncast, a signed char is always below 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace arvelin::files
