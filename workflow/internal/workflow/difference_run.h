// The run: reads both key lists, counts them and lists every key of the
// first that the second lacks. The session is closed whenever the run ends.
#pragma once

#include "compare/key_list.h"
#include "db/session.h"
#include "workflow/progress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace arvelin::workflow {

// The key channels as start-up left them: opened on their queries, so the
// first run reads the rows start-up's connections already hold.
struct KeyChannels {
    bool fromStartUp = false;               // no run or "Target" since start-up
    std::array<std::string, 2> failures;   // why start-up could not open each
    // That failure was another session's lock, or a time limit: passing,
    // so the first run opens the query again.
    std::array<bool, 2> locked{};
};

// Opens the two key queries at the same time, each on its own connection. A
// query that cannot be opened is no reason to stop: its failure is kept, and
// the first run finds that channel without rows and says why. One that waited
// too long for another session's lock, or ran out of its time limit, is
// opened again by the run instead.
void openKeyQueries(db::Session& session, KeyChannels& channels);
// One of them (FirstKeys or SecondKeys), its failure kept the same way. A
// channel already open on its query (the start-up check leaves the first one
// so) is kept as it is.
void openKeyQuery(db::Session& session, KeyChannels& channels, db::ChannelId n);

struct RunOutcome {
    enum class End {
        Done,            // the lists were compared
        EmptyTable,      // a list has no key: nothing to compare
        ReadFailed,      // a list could not be read
        CompareFailed,   // the lists could not be compared
        Stopped,         // the session was stopped (the tool is ending)
        OutOfMemory,     // the lists, or what comparing them needs, did not fit in memory
    };
    End end = End::Done;
    // The cause, for ReadFailed and CompareFailed; for OutOfMemory the whole
    // message (listsDoNotFit).
    std::string failure;
    std::string detail;    // the database's or loader's words for it
    std::int64_t firstCount = 0, secondCount = 0;   // non-empty keys, once read
    compare::KeyList differences;
};

// The run over `first` and `second`, which hold the lists read when it is
// done and nothing when it ended early: lists that ran out of memory are
// dropped, and their memory given back. Channels that start-up opened are
// read as they are, once. The lists are read through host.runOnDatabase;
// a session stopped meanwhile ends the run with Stopped, whatever the read
// gave.
RunOutcome runDifference(db::Session& session, KeyChannels& channels, compare::KeyList& first,
                         compare::KeyList& second, Progress& progress, Host& host);

// The driver's or the loader's own words for a failure ("" for others).
std::string detailOf(const std::exception& e);

// What the user is told when memory ran out during a run, after `first` and
// `second` keys (rows, the empty ones too) of the two lists had been read.
std::string listsDoNotFit(std::size_t first, std::size_t second);

}  // namespace arvelin::workflow
