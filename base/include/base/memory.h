// Asking ahead whether memory is left, for work that cannot itself report
// that it ran out: the window toolkit ends the program when an allocation of
// its own fails, where the tool's own code throws std::bad_alloc and says so.
#pragma once

#include <cstddef>

namespace arvelin::base {

// Whether `bytes` more could be had right now: takes them from the system
// and gives them back at once. A yes is no promise for later, but a no means
// that work needing that much would run out.
bool memoryToSpare(std::size_t bytes);

}  // namespace arvelin::base
