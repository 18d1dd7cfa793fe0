// The difference run's comparison: every key of the first list that the
// second lacks. Plain C++: the lists come in loaded, the differences go out
// as a list.
#pragma once

#include "compare/key_list.h"

#include <atomic>
#include <cstdint>

namespace arvelin::compare {

// Counters another thread may read while the comparison runs.
struct CompareProgress {
    std::atomic<std::int64_t> compared{0};      // keys of the first list looked up so far
    std::atomic<std::int64_t> differences{0};   // of them, missing from the second list
    void reset() {
        compared = 0;
        differences = 0;
    }
};

enum class CompareMethod { Merge, Index };

// Appends every non-empty key of `first` that `second` lacks to
// `differences`, in list order; a key occurring twice is listed twice. When
// both lists arrived in ascending order (KeyList::ascending()) they are
// merged; otherwise the second list is indexed (on two threads) and every key
// of the first looked up. Returns which was done.
CompareMethod findDifferences(const KeyList& first, const KeyList& second, KeyList& differences,
                              CompareProgress& progress);

}  // namespace arvelin::compare
