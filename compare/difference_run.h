// The difference run's work without any window: load both key lists and list
// every key of the first that the second lacks.
#pragma once

#include "compare/key_list.h"
#include "db/session.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace arvelin::compare {

// The two key queries and the key column each delivers.
inline constexpr const char* kFirstQuery = "SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO";
inline constexpr const char* kFirstColumn = "VKONTO";
inline constexpr const char* kSecondQuery = "SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT";
inline constexpr const char* kSecondColumn = "VKONT";

// Counters the window reads while the work runs on other threads.
struct RunProgress {
    std::atomic<std::int64_t> firstLoaded{0};
    std::atomic<std::int64_t> secondLoaded{0};
    std::atomic<std::int64_t> compared{0};
    std::atomic<std::int64_t> differences{0};
    void reset() {
        firstLoaded = 0;
        secondLoaded = 0;
        compared = 0;
        differences = 0;
    }
};

// A key query that cannot be read as a key list (missing column, failed read).
class LoadError : public std::runtime_error {
public:
    LoadError(const std::string& what, std::string detail)
        : std::runtime_error(what), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// Reads column `column` of the open result of `channel` into `list`, one slot
// per row in delivery order, starting at the row the open moved to: each
// value as its display text (db/value_reader.h), trimmed of codes 0-32 at
// both ends, NULL as empty. The rows are read one at a time, so a driver
// that reads as it goes never holds more than a row.
void LoadKeys(db::Channel& channel, std::string_view column, KeyList& list,
              std::atomic<std::int64_t>* loaded = nullptr);

// Loads the first list from channel 1 (column VKONTO) and the second from
// channel 2 (column VKONT) at the same time, one thread each, opening a
// channel that is not open on its key query first. Each channel is closed
// as soon as it has been read.
void loadBothLists(db::Session& session, KeyList& first, KeyList& second, RunProgress& progress);

enum class CompareMethod { Merge, Index };

// Appends every non-empty key of `first` that `second` lacks to
// `differences`, in list order; a key occurring twice is listed twice. When
// both lists arrived in ascending order (KeyList::ascending()) they are
// merged; otherwise the second list is indexed (on two threads) and every key
// of the first looked up. Returns which was done.
CompareMethod findDifferences(const KeyList& first, const KeyList& second, KeyList& differences,
                              RunProgress& progress);

}  // namespace arvelin::compare
