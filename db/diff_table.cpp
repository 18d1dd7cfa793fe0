#include "db/diff_table.h"

#include "db/engine.h"

#include <cctype>
#include <string>

namespace arvelin::db {

namespace {

// The name an engine's replacing step gives the earlier DIFF_VKONTO until it
// drops it.
const std::string kEarlierDiffTable = "DIFF_VKONTO_OLD";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a table of this name exists in the connection's database, asked of
// the driver's catalogue. Some engines keep unquoted names in lower case, so
// both spellings are asked. Without the database's name some drivers answer
// for every database on the server, and a DIFF_VKONTO elsewhere would be
// taken for this one.
bool tableExists(Connection& connection, const std::string& name) {
    const std::string context = "looking up the table " + name;
    SQLCHAR catalog[512] = {};
    SQLINTEGER catalogLength = 0;
    const SQLRETURN rc = SQLGetConnectAttr(connection.handle(), SQL_ATTR_CURRENT_CATALOG, catalog,
                                           sizeof catalog - 1, &catalogLength);
    const bool named = (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && catalog[0] != '\0';
    for (const std::string& spelling : {name, lower(name)}) {
        Statement st(connection);
        SQLCHAR type[] = "TABLE";
        check(SQLTables(st.handle(), named ? catalog : nullptr, named ? SQL_NTS : 0, nullptr, 0,
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(spelling.c_str())), SQL_NTS, type, SQL_NTS),
              SQL_HANDLE_STMT, st.handle(), context.c_str());
        const SQLRETURN rc = SQLFetch(st.handle());
        check(rc, SQL_HANDLE_STMT, st.handle(), context.c_str(), true);
        if (rc != SQL_NO_DATA) return true;
    }
    return false;
}

// The statement with the table DIFF_VKONTO (the whole name, not a longer one
// that starts with it) replaced by `table`.
std::string onTable(std::string_view statement, const std::string& table) {
    static const std::string name = "DIFF_VKONTO";
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = statement.find(name, at)) != std::string_view::npos; at = hit + name.size()) {
        const bool whole = (hit == 0 || !word(statement[hit - 1])) &&
                           (hit + name.size() == statement.size() || !word(statement[hit + name.size()]));
        out.append(statement.substr(at, hit - at)).append(whole ? table : name);
    }
    return out.append(statement.substr(at));
}

// Where the keys are stored: DIFF_VKONTO itself, or the engine's work table
// when its DROP and CREATE TABLE commit at once.
std::string storingTable(const Engine& engine) {
    return engine.workTable.empty() ? "DIFF_VKONTO" : std::string(engine.workTable);
}

// The insert of one key extended to `rows` keys, one parameter each.
std::string insertOfRows(std::size_t rows) {
    std::string sql = kInsertDiffKey;
    for (std::size_t i = 1; i < rows; ++i) sql += ",(?)";
    return sql;
}

}  // namespace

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

// Whether DIFF_VKONTO holds `stored` rows whose keys, in ID order, are keys
// of this run in their order. A driver set to roll back the whole transaction
// on an error undoes the new table with the rows stored before it and brings
// the earlier table back, and the keys after it land there: counting the rows
// alone could take that for the new table.
bool holdsThisRun(Connection& connection, const std::string& table, std::size_t stored, std::size_t count,
                  const std::function<std::string_view(std::size_t)>& key) {
    Statement st(connection);
    st.execDirect("SELECT VKONTO FROM " + table + " ORDER BY ID");
    std::string value;
    std::vector<char> buffer;
    std::size_t rows = 0, row = 1;
    for (; st.next(); ++rows) {
        value.clear();
        if (readText(st.handle(), 1, value, buffer, 64) != TextRead::Value) return false;
        while (row <= count && key(row) != value) ++row;
        if (row > count) return false;
        ++row;
    }
    return rows == stored;
}

// Whether the IDs of the table run from 1 to `stored` without a gap.
bool numberedFromOne(Connection& connection, const std::string& table, std::size_t stored) {
    Statement st(connection);
    st.execDirect("SELECT COUNT(*), MIN(ID), MAX(ID) FROM " + table);
    if (!st.next()) return false;
    std::string values[3];
    std::vector<char> buffer;
    for (SQLUSMALLINT c = 1; c <= 3; ++c) readText(st.handle(), c, values[c - 1], buffer, 32);
    const std::string n = std::to_string(stored);
    return values[0] == n && (stored == 0 || (values[1] == "1" && values[2] == n));
}

// One attempt: the table anew, then every key, one insert per key or in the
// engine's parameter arrays.
StoreOutcome storeOnce(Session& session, std::size_t count, const std::function<std::string_view(std::size_t)>& key,
                       bool oneByOne, bool& usedArrays) {
    StoreOutcome outcome;
    try {
        session.connect(ChannelId::Target);
        Connection& connection = session.channel(ChannelId::Target).connection();
        const std::string table = storingTable(engineNamed(connection.dbmsName()));
        if (tableExists(connection, table)) session.OpenChannel(ChannelId::Target, onTable(kDropDiffTable, table));
        session.OpenChannel(ChannelId::Target, onTable(engineNamed(connection.dbmsName()).createDiffTable, table));
    } catch (const OdbcError& e) {
        outcome.failure = e;
        return outcome;
    }

    try {
        const Engine& engine = engineNamed(session.channel(ChannelId::Target).connection().dbmsName());
        Statement insert(session.channel(ChannelId::Target).connection());
        insert.prepare(onTable(kInsertDiffKey, storingTable(engine)));
        Statement multiRowInsert(session.channel(ChannelId::Target).connection());
        const bool multiRow = !oneByOne && engine.rowsPerInsert > 1;
        if (multiRow) multiRowInsert.prepare(onTable(insertOfRows(engine.rowsPerInsert), storingTable(engine)));
        TextParameterBatch batch = multiRow
            ? TextParameterBatch(insert, multiRowInsert, engine.rowsPerInsert)
            : TextParameterBatch(insert, oneByOne ? 1 : engine.rowsPerArray, engine.parameterArrays);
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
    StoreOutcome outcome = storeOnce(session, count, key, false, usedArrays);
    Channel& target = session.channel(ChannelId::Target);
    const std::string table = target.connected() ? storingTable(engineNamed(target.connection().dbmsName())) : "";
    if (usedArrays && session.channel(ChannelId::Target).connected()) {
        Connection& connection = session.channel(ChannelId::Target).connection();
        session.closeChannel(ChannelId::Target);
        try {
            // Some drivers answer a rejected row of a parameter array by
            // rolling back the whole transaction (the new table included) and
            // running the rest in a new one, where the rows still to come fail
            // or land in an earlier table brought back. And an engine may
            // number the rows of arrays with gaps. Either way all of it is
            // undone and stored again one key per insert, which such drivers
            // reject row by row and such engines number one after the other.
            const bool undoes = engineNamed(connection.dbmsName()).arrayRejection == ArrayRejection::UndoesOtherRows;
            if ((undoes && (outcome.rejected > 0 || outcome.failure)) ||
                (!outcome.failure && !numberedFromOne(connection, table, outcome.stored))) {
                connection.rollback();
                outcome = storeOnce(session, count, key, true, usedArrays);
            }
        } catch (const OdbcError& e) {
            outcome.failure = e;
        }
    }
    // A driver set to roll back the transaction on any error loses the table
    // even then: the table must hold what was stored.
    if (!outcome.failure && outcome.rejected > 0) {
        session.closeChannel(ChannelId::Target);
        try {
            if (!holdsThisRun(session.channel(ChannelId::Target).connection(), table, outcome.stored, count, key))
                throw OdbcError("the database undid the stored keys after rejecting one", {});
        } catch (const OdbcError& e) {
            // The rejections that set it off stay as the cause the user needs.
            outcome.failure = e;
        }
    }
    if (!outcome.failure) {
        // Made after the rows are in: one sort instead of an update per row.
        // Without it the target query only takes longer, so its failure is
        // not reported, unless the driver undid the stored keys with it. The
        // table is new and not yet committed, so no other session can hold a
        // lock on it: the time limit meant for lock waits would only cut
        // short an index over millions of keys.
        Connection& connection = session.channel(ChannelId::Target).connection();
        const Engine& engine = engineNamed(connection.dbmsName());
        const unsigned limit = connection.queryTimeout();
        connection.setQueryTimeout(0);
        try {
            session.OpenChannel(ChannelId::Target, onTable(engine.indexDiffTable, table));
        } catch (const OdbcError& e) {
            session.closeChannel(ChannelId::Target);
            bool kept = false;
            try {
                kept = holdsThisRun(connection, table, outcome.stored, count, key);
            } catch (const OdbcError&) {
            }
            if (!kept) outcome.failure = OdbcError("the database undid the stored keys when their index failed",
                                                   e.diagnostics());
        }
        connection.setQueryTimeout(limit);
        // The complete work table takes the place of DIFF_VKONTO in one step.
        if (!outcome.failure && table != "DIFF_VKONTO") {
            try {
                if (tableExists(connection, kEarlierDiffTable))
                    session.OpenChannel(ChannelId::Target, onTable(kDropDiffTable, kEarlierDiffTable));
                if (tableExists(connection, "DIFF_VKONTO")) {
                    session.OpenChannel(ChannelId::Target, std::string(engine.replaceDiffTable));
                    session.OpenChannel(ChannelId::Target, onTable(kDropDiffTable, kEarlierDiffTable));
                } else {
                    session.OpenChannel(ChannelId::Target, std::string(engine.renameWorkTable));
                }
            } catch (const OdbcError& e) {
                outcome.failure = e;
            }
        }
    }
    if (outcome.failure) {
        // Nothing is stored: whatever the transaction holds (a dropped table,
        // rows that went into an earlier table a driver brought back) is
        // undone, and a work table goes, so an earlier DIFF_VKONTO stays as
        // it was.
        outcome.stored = 0;
        session.closeChannel(ChannelId::Target);
        if (session.channel(ChannelId::Target).connected()) {
            Connection& connection = session.channel(ChannelId::Target).connection();
            try {
                connection.rollback();
                if (table != "DIFF_VKONTO" && !table.empty() && tableExists(connection, table))
                    session.OpenChannel(ChannelId::Target, onTable(kDropDiffTable, table));
            } catch (const OdbcError&) {
            }
        }
        return outcome;
    }
    // Committed now, before the target query runs: a failure there (a
    // server that goes away) must not take the stored keys with it.
    if (!session.endChannel(ChannelId::Target)) {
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
