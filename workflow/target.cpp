#include "workflow/target.h"

#include <exception>
#include <new>
#include <vector>

namespace arvelin::workflow {

TargetOutcome fetchTarget(db::Session& session, std::size_t count,
                          const std::function<std::string_view(std::size_t)>& key, Progress& progress, Host& host) {
    TargetOutcome outcome;
    host.runOnDatabase([&] {
        session.endChannel(db::ChannelId::FirstKeys);
        session.endChannel(db::ChannelId::SecondKeys);
        // Whatever stops it, storing undoes itself and says why.
        outcome.stored = db::storeDifferenceKeys(session, count, key);
        outcome.storingOutOfMemory = outcome.stored.outOfMemory;
        if (session.stopped()) return;
        if (const auto& failure = outcome.stored.failure) {
            outcome.rowsOf = outcome.stored.outcomeUnknown ? TargetRowsOf::UnknownContent
                                                           : TargetRowsOf::EarlierContent;
            // The query reads DIFF_VKONTO too: it would wait for the same
            // lock as long again, to no end.
            if (db::isLock(failure->diagnostics())) {
                outcome.rowsOf = TargetRowsOf::NotRead;
                return;
            }
        }
        progress.step = Step::ReadingTarget;
        try {
            // The limit is meant for lock waits; reading the joined rows
            // takes longer the more keys there are (about 150,000 rows a
            // second from a local server). The keys are committed: the rows
            // are read as the driver goes, not copied whole first.
            session.connect(db::ChannelId::Target);
            session.readWithoutTransaction(db::ChannelId::Target);
            if (const unsigned limit = session.targetStatementTimeout(); limit > 0)
                session.channel(db::ChannelId::Target)
                    .connection()
                    .setQueryTimeout(limit + static_cast<unsigned>(count / 20000));
            session.OpenChannel(db::ChannelId::Target,
                                db::targetQuery(session.channel(db::ChannelId::Target).connection()));
            outcome.table = db::ResultTable::fetch(session.channel(db::ChannelId::Target).statement(),
                                                   &progress.targetRowsRead);
        } catch (const std::bad_alloc&) {
            // What was read of the rows went with the failure.
            outcome.rowsReadOutOfMemory = static_cast<std::size_t>(progress.targetRowsRead.load());
        } catch (const db::OdbcError& e) {
            if (db::isOutOfMemory(e.diagnostics()))
                outcome.rowsReadOutOfMemory = static_cast<std::size_t>(progress.targetRowsRead.load());
            else
                outcome.targetFailure = e;
        } catch (const std::exception& e) {
            outcome.targetFailure = db::OdbcError(e.what(), {});
        }
        // The rows read are the outcome's; the driver's copy is let go.
        session.closeChannel(db::ChannelId::Target);
    });
    if (session.stopped()) {
        // Whatever was not committed goes with the connection.
        session.CloseSession();
        outcome = {};
        outcome.stopped = true;
    }
    return outcome;
}

namespace {

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string all;
    for (std::size_t i = 0; i < parts.size(); ++i) all += (i > 0 ? separator : "") + parts[i];
    return all;
}

}  // namespace

TargetReport describe(const TargetOutcome& outcome) {
    if (outcome.stopped) return {};
    std::vector<std::string> problems, details;
    const db::StoreOutcome& stored = outcome.stored;
    if (outcome.storingOutOfMemory) {
        problems.emplace_back("The difference keys do not fit in memory and were not stored. DIFF_VKONTO keeps "
                              "its earlier content.");
    } else if (const db::StoreReport report = db::describe(stored); !report.text.empty()) {
        problems.push_back(report.text);
        details.push_back(report.detail);
    }
    if (outcome.rowsReadOutOfMemory) {
        if (!stored.failure && stored.rejected == 0)
            problems.emplace_back("The difference keys are stored in DIFF_VKONTO.");
        problems.push_back("The target data do not fit in memory: memory ran out after " +
                           std::to_string(*outcome.rowsReadOutOfMemory) + " rows had been read. The rows were dropped.");
    } else if (outcome.targetFailure) {
        if (!stored.failure && stored.rejected == 0)
            problems.emplace_back("The difference keys are stored in DIFF_VKONTO.");
        const std::vector<db::Diagnostic>& cause = outcome.targetFailure->diagnostics();
        problems.emplace_back(db::isLock(cause) ? "The target data cannot be shown: another session holds a lock on "
                                                  "the tables of the target query."
                              : db::isTimeLimit(cause)
                                  ? "The target data cannot be shown: the target query did not finish within its "
                                    "time limit."
                                  : "The target data cannot be shown: the target query failed.");
        details.push_back(outcome.targetFailure->detail());
    } else if (outcome.rowsOf == TargetRowsOf::NotRead) {
        problems.emplace_back("The target data were not read: the target query would have waited for the same lock.");
    }
    // A front end says whose rows it shows only where it shows rows that the
    // message has not accounted for already.
    const bool accounted = outcome.storingOutOfMemory || outcome.rowsReadOutOfMemory || outcome.targetFailure;
    return {joined(problems, " "), joined(details, "\n\n"), accounted ? TargetRowsOf::StoredKeys : outcome.rowsOf};
}

}  // namespace arvelin::workflow
