#include "db/diff_table.h"

#include <cctype>

namespace arvelin::db {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a table of this name exists, asked of the driver's catalogue. Some
// engines keep unquoted names in lower case, so both spellings are asked.
bool tableExists(Connection& connection, const std::string& name) {
    const std::string context = "looking up the table " + name;
    for (const std::string& spelling : {name, lower(name)}) {
        Statement st(connection);
        SQLCHAR type[] = "TABLE";
        check(SQLTables(st.handle(), nullptr, 0, nullptr, 0,
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(spelling.c_str())), SQL_NTS, type, SQL_NTS),
              SQL_HANDLE_STMT, st.handle(), context.c_str());
        const SQLRETURN rc = SQLFetch(st.handle());
        check(rc, SQL_HANDLE_STMT, st.handle(), context.c_str(), true);
        if (rc != SQL_NO_DATA) return true;
    }
    return false;
}

}  // namespace

std::string createDiffTableStatement(std::string_view dbmsName) {
    const std::string engine = lower(dbmsName);
    if (engine == "sqlite")
        return "CREATE TABLE DIFF_VKONTO (ID INTEGER PRIMARY KEY AUTOINCREMENT, VKONTO TEXT)";
    if (engine == "postgresql")
        return "CREATE TABLE DIFF_VKONTO (ID INTEGER GENERATED ALWAYS AS IDENTITY, VKONTO VARCHAR)";
    // Microsoft Access and engines that speak its dialect.
    return "CREATE TABLE DIFF_VKONTO (ID COUNTER, VKONTO CHAR)";
}

StoreReport describe(const StoreOutcome& outcome) {
    std::string causes;
    for (const OdbcError& r : outcome.rejections) causes += (causes.empty() ? "" : "\n\n") + r.detail();
    if (outcome.rejected > outcome.rejections.size())
        causes += "\n\n(" + std::to_string(outcome.rejected - outcome.rejections.size()) + " more keys rejected)";
    if (outcome.failure) {
        const bool lock = isLockOrTimeout(outcome.failure->diagnostics());
        std::string text = outcome.commitFailed ? "The database did not take the difference keys"
                                                : "The difference keys were not stored";
        text += lock ? ": another session holds a lock on DIFF_VKONTO or its database. " : ". ";
        text += "DIFF_VKONTO keeps its earlier content.";
        std::string detail = outcome.failure->detail();
        if (!causes.empty()) detail += "\n\n" + causes;
        return {text, detail};
    }
    if (outcome.rejected == 0) return {};
    return {std::to_string(outcome.rejected) + " of " + std::to_string(outcome.rejected + outcome.stored) +
                " difference keys were not stored in DIFF_VKONTO.",
            causes};
}

namespace {

std::string countRows(Connection& connection) {
    Statement st(connection);
    st.execDirect("SELECT COUNT(*) FROM DIFF_VKONTO");
    std::string count;
    std::vector<char> buffer;
    if (st.next()) readText(st.handle(), 1, count, buffer, 32);
    return count;
}

// One attempt: the table anew, then every key. `rowsPerExecute` 1 runs one
// insert per key.
StoreOutcome storeOnce(Session& session, std::size_t count, const std::function<std::string_view(std::size_t)>& key,
                       std::size_t rowsPerExecute, bool& usedArrays) {
    StoreOutcome outcome;
    try {
        session.connect(3);
        Connection& connection = session.channel(3).connection();
        if (tableExists(connection, "DIFF_VKONTO")) session.OpenChannel(3, kDropDiffTable);
        session.OpenChannel(3, createDiffTableStatement(connection.dbmsName()));
    } catch (const OdbcError& e) {
        outcome.failure = e;
        return outcome;
    }

    try {
        Statement insert(session.channel(3).connection());
        insert.prepare(kInsertDiffKey);
        TextParameterBatch batch(insert, rowsPerExecute);
        usedArrays = batch.usesArrays();
        std::string previous;
        for (std::size_t row = 1; row <= count; ++row) {
            const std::string_view k = key(row);
            if (k == previous) continue;
            batch.add(k);
            previous.assign(k);
        }
        batch.flush();
        outcome.stored = batch.stored();
        outcome.rejected = batch.rejected();
        outcome.rejections = batch.rejections();
    } catch (const OdbcError& e) {
        // The insert could not run, or storing stopped: no key is stored.
        outcome.failure = e;
    }
    return outcome;
}

}  // namespace

StoreOutcome storeDifferenceKeys(Session& session, std::size_t count,
                                 const std::function<std::string_view(std::size_t)>& key) {
    bool usedArrays = false;
    StoreOutcome outcome = storeOnce(session, count, key, 2000, usedArrays);
    if (!outcome.failure && outcome.rejected > 0) {
        Connection& connection = session.channel(3).connection();
        session.closeChannel(3);
        try {
            if (usedArrays) {
                // Some drivers answer a rejected row of a parameter array by
                // rolling back the whole transaction (the new table included)
                // and running the rest in a new one; what the table holds then
                // cannot be told apart from a good result. So all of it is
                // undone and stored again one key per insert, which such
                // drivers reject row by row.
                connection.rollback();
                outcome = storeOnce(session, count, key, 1, usedArrays);
            }
            // A driver set to roll back the transaction on any error loses
            // the table even then: the table must hold what was stored.
            if (!outcome.failure && outcome.rejected > 0 && countRows(connection) != std::to_string(outcome.stored))
                throw OdbcError("the database undid the stored keys after rejecting one", {});
        } catch (const OdbcError& e) {
            // The rejections that set it off stay as the cause the user needs.
            outcome.failure = e;
        }
    }
    if (outcome.failure) {
        // Nothing is stored: whatever the transaction holds (a dropped table,
        // rows that went into an earlier table a driver brought back) is
        // undone, so an earlier DIFF_VKONTO stays as it was.
        outcome.stored = 0;
        session.closeChannel(3);
        if (session.channel(3).connected()) {
            try {
                session.channel(3).connection().rollback();
            } catch (const OdbcError&) {
            }
        }
        return outcome;
    }
    // Made after the rows are in: one sort instead of an update per row.
    // Without it the target query only takes longer, so its failure is not
    // reported. The table is new and not yet committed, so no other session
    // can hold a lock on it: the time limit meant for lock waits would only
    // cut short an index over millions of keys.
    Connection& connection = session.channel(3).connection();
    const unsigned limit = connection.queryTimeout();
    connection.setQueryTimeout(0);
    try {
        session.OpenChannel(3, kIndexDiffTable);
    } catch (const OdbcError&) {
    }
    connection.setQueryTimeout(limit);
    // Committed now, before the target query runs: a failure there (a
    // server that goes away) must not take the stored keys with it.
    if (!session.endChannel(3)) {
        StoreOutcome undone;
        undone.failure = session.lastError().value_or(OdbcError("the commit failed", {}));
        undone.commitFailed = true;
        undone.rejected = outcome.rejected;
        undone.rejections = outcome.rejections;
        return undone;
    }
    return outcome;
}

}  // namespace arvelin::db
