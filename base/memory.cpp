#include "base/memory.h"

#include <cstdlib>

namespace arvelin::base {

bool memoryToSpare(std::size_t bytes) {
    // Through a volatile pointer, so the compiler cannot leave out an
    // allocation whose memory is never used.
    void* volatile taken = std::malloc(bytes);
    const bool had = taken != nullptr;
    std::free(taken);
    return had;
}

}  // namespace arvelin::base
