/*
 * Fills the two key lists from their database channels, one thread per list. Each thread opens its
 * channel if it is closed, reads the key column row by row into its own list and then closes the
 * channel, publishing its progress through an atomic counter. Driver errors leave as LoadError
 * with a sentence for the user, except running out of memory, which leaves as std::bad_alloc.
 */
#include "workflow/key_loading.h"

#include "base/background.h"
#include "db/key_queries.h"
#include "db/key_reader.h"

#include <new>

namespace arvelin::workflow {

namespace {

// A key query that failed, in the user's words: a wait for another
// session's lock that ran out, and a time limit that ran out, are named as
// what they are.
LoadError failedQuery(const std::string& what, const std::string& sql, const db::OdbcError& e) {
    // Tested before the time limit, so diagnostics that match both are reported as a lock. The
    // caller's own wording is used only when neither matches.
    if (db::isLock(e.diagnostics()))
        return LoadError("Another session holds a lock on the tables of the query " + sql + " or on their database.",
                         e.detail());
    if (db::isTimeLimit(e.diagnostics()))
        return LoadError("The query " + sql + " was cancelled when its time limit ran out.", e.detail());
    return LoadError(what, e.detail());
}

}  // namespace

void LoadKeys(db::Channel& channel, std::string_view column, compare::KeyList& list,
              std::atomic<std::int64_t>* loaded) {
    list.clear();
    if (!channel.isOpen())
        throw LoadError("The query " + channel.sql() + " is not open.", {});
    const int position = channel.statement().findColumn(column);
    // Result columns are numbered from 1, so 0 means that the name was not found.
    if (position == 0)
        throw LoadError("The query " + channel.sql() + " has no column " + std::string(column) + ".", {});
    try {
        db::KeyReader reader(channel.statement(), static_cast<SQLUSMALLINT>(position));
        // Goes round again only after StartedOver. The list and the counter are emptied first, as
        // the rows already read will be delivered a second time.
        for (;;) {
            try {
                while (reader.next()) {
                    list.appendTrimmed(reader.key());   // NULL as ""
                    // True at each multiple of 16,384 keys, which keeps writes to the shared
                    // counter rare. A list of 40,000 keys shows 16,384, then 32,768, and the store
                    // after the loop brings it to 40,000.
                    if (loaded && (list.size() & 0x3FFF) == 0)
                        loaded->store(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
                }
                break;
            } catch (const db::KeyReader::StartedOver&) {
                // The query runs again from its first row.
                list.clear();
                if (loaded) loaded->store(0, std::memory_order_relaxed);
            }
        }
        if (loaded) loaded->store(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
    } catch (const db::OdbcError& e) {
        // The driver's memory is the tool's memory: the run says so, with
        // the keys read until then.
        if (db::isOutOfMemory(e.diagnostics())) throw std::bad_alloc();
        // Emptied so that part of a list cannot pass for the whole. The out-of-memory throw above
        // leaves before this and so keeps its keys.
        list.clear();
        throw failedQuery("Reading the query " + channel.sql() + " failed.", channel.sql(), e);
    }
}

namespace {

void openIfClosed(db::Session& session, db::ChannelId n, const char* sql) {
    if (session.channel(n).isOpen()) return;
    try {
        session.OpenChannel(n, sql);
    } catch (const db::OdbcError& e) {
        throw failedQuery(std::string("The query ") + sql + " could not be opened.", sql, e);
    }
}

void loadList(db::Session& session, db::ChannelId n, const char* sql, const char* column, compare::KeyList& list,
              std::atomic<std::int64_t>& loaded) {
    openIfClosed(session, n, sql);
    LoadKeys(session.channel(n), column, list, &loaded);
    session.closeChannel(n);
}

}  // namespace

void loadBothLists(db::Session& session, compare::KeyList& first, compare::KeyList& second,
                   std::atomic<std::int64_t>& firstLoaded, std::atomic<std::int64_t>& secondLoaded) {
    // Each thread has its own channel, list and counter; the session is the one object both of
    // them use.
    base::runBoth(
        [&] { loadList(session, db::ChannelId::FirstKeys, db::kFirstQuery, db::kFirstColumn, first, firstLoaded); },
        [&] {
            loadList(session, db::ChannelId::SecondKeys, db::kSecondQuery, db::kSecondColumn, second, secondLoaded);
        });
}

}  // namespace arvelin::workflow
