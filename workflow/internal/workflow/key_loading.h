// Reading the two key lists from the session's key channels.
#pragma once

#include "compare/key_list.h"
#include "db/session.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace arvelin::workflow {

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
// that reads as it goes never holds more than a row. Throws LoadError, or
// std::bad_alloc when memory runs out (the driver's too), leaving the keys
// read by then in the list.
void LoadKeys(db::Channel& channel, std::string_view column, compare::KeyList& list,
              std::atomic<std::int64_t>* loaded = nullptr);

// Loads the first list from the first key channel (column VKONTO) and the
// second from the second key channel (column VKONT) at the same time, one
// thread each, opening a channel that is not open on its key query first.
// Each channel is closed as soon as it has been read.
void loadBothLists(db::Session& session, compare::KeyList& first, compare::KeyList& second,
                   std::atomic<std::int64_t>& firstLoaded, std::atomic<std::int64_t>& secondLoaded);

}  // namespace arvelin::workflow
