#include "workflow/difference_run.h"

#include "base/background.h"
#include "db/key_queries.h"
#include "workflow/key_loading.h"

#include <new>
#include <utility>

namespace arvelin::workflow {

namespace {

constexpr db::ChannelId kKeyChannels[] = {db::ChannelId::FirstKeys, db::ChannelId::SecondKeys};

void closeQuietly(db::Session& session) {
    try {
        session.CloseSession();
    } catch (...) {
    }
}

}  // namespace

std::string detailOf(const std::exception& e) {
    if (const auto* odbc = dynamic_cast<const db::OdbcError*>(&e)) return odbc->detail();
    if (const auto* load = dynamic_cast<const LoadError*>(&e)) return load->detail();
    return {};
}

std::string listsDoNotFit(std::size_t first, std::size_t second) {
    const auto keys = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " key" : " keys"); };
    return "The key lists do not fit in memory: memory ran out after " + keys(first) + " of the first list and " +
           keys(second) +
           " of the second list had been read. The lists were dropped; the grid and the result files are as they "
           "were.";
}

void openKeyQuery(db::Session& session, KeyChannels& channels, db::ChannelId n) {
    const auto i = static_cast<std::size_t>(n) - 1;
    const char* sql = n == db::ChannelId::FirstKeys ? db::kFirstQuery : db::kSecondQuery;
    std::string& failure = channels.failures[i];
    failure.clear();
    channels.locked[i] = false;
    // The start-up check left the first query open on its first row: read
    // from there rather than have the engine compute it again.
    if (const db::Channel& ch = session.channel(n); ch.isOpen() && ch.sql() == sql) return;
    try {
        session.OpenChannel(n, sql);
    } catch (const db::OdbcError& e) {
        failure = e.detail();
        channels.locked[i] = db::isLock(e.diagnostics()) || db::isTimeLimit(e.diagnostics());
    } catch (const std::exception& e) {
        failure = detailOf(e);
        if (failure.empty()) failure = e.what();
    }
}

void openKeyQueries(db::Session& session, KeyChannels& channels) {
    base::runBoth([&] { openKeyQuery(session, channels, db::ChannelId::FirstKeys); },
                  [&] { openKeyQuery(session, channels, db::ChannelId::SecondKeys); });
    channels.fromStartUp = true;
}

RunOutcome runDifference(db::Session& session, KeyChannels& channels, compare::KeyList& first,
                         compare::KeyList& second, Progress& progress, Host& host) {
    RunOutcome outcome;
    // A run that stops early drops its lists; the last result stays as it was.
    const auto endEarly = [&](RunOutcome::End end, std::string failure, std::string detail) {
        first.clear();
        second.clear();
        closeQuietly(session);
        outcome.end = end;
        outcome.failure = std::move(failure);
        outcome.detail = std::move(detail);
        outcome.differences.clear();
        return std::move(outcome);
    };

    if (session.stopped()) return endEarly(RunOutcome::End::Stopped, {}, {});

    // The first run reads the channels start-up opened: one that start-up
    // could not open, or whose query has no row, has nothing to read. One
    // that waited for a lock is opened again below.
    if (std::exchange(channels.fromStartUp, false)) {
        std::string causes;
        bool empty = false;
        for (db::ChannelId n : kKeyChannels) {
            const auto i = static_cast<std::size_t>(n) - 1;
            if (session.channel(n).hasRows() || channels.locked[i]) continue;
            empty = true;
            const std::string& cause = channels.failures[i];
            if (cause.empty()) continue;
            if (!causes.empty()) causes += '\n';
            causes += cause;
        }
        if (empty) return endEarly(RunOutcome::End::EmptyTable, {}, causes);
    }

    // Memory that runs out ends the run with what was read so far; the
    // lists go, so the tool has its memory back for whatever comes next.
    const auto outOfMemory = [&] {
        return endEarly(RunOutcome::End::OutOfMemory, listsDoNotFit(first.size(), second.size()), {});
    };
    try {
        host.runOnDatabase(
            [&] { loadBothLists(session, first, second, progress.firstKeysRead, progress.secondKeysRead); });
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    } catch (const std::exception& e) {
        if (session.stopped()) return endEarly(RunOutcome::End::Stopped, {}, {});
        return endEarly(RunOutcome::End::ReadFailed, e.what(), detailOf(e));
    }
    if (session.stopped()) return endEarly(RunOutcome::End::Stopped, {}, {});
    if (first.empty() || second.empty()) return endEarly(RunOutcome::End::EmptyTable, {}, {});
    closeQuietly(session);

    outcome.firstCount = compare::CountKeys(first);
    outcome.secondCount = compare::CountKeys(second);
    host.listsCounted(outcome.firstCount, outcome.secondCount);

    progress.step = Step::Comparing;
    try {
        host.runLong([&] { compare::findDifferences(first, second, outcome.differences, progress.comparing); });
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    } catch (const std::exception& e) {
        return endEarly(RunOutcome::End::CompareFailed, e.what(), {});
    }
    if (session.stopped()) return endEarly(RunOutcome::End::Stopped, {}, {});
    return outcome;
}

}  // namespace arvelin::workflow
