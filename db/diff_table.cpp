#include "db/diff_table.h"

#include "odbc_text.h"

#include "db/column_kind.h"
#include "db/engine.h"
#include "db/text_formats.h"

#include <cctype>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace arvelin::db {

namespace {

using KeyAt = std::function<std::string_view(std::size_t)>;

const std::string kDiffTable = "DIFF_VKONTO";
// The name an engine's replacing step gives the earlier DIFF_VKONTO until it
// drops it.
const std::string kEarlierDiffTable = "DIFF_VKONTO_OLD";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The name as a search pattern of the driver's catalogue, in which '_' and
// '%' stand for any character: each behind the driver's escape character,
// so that DIFF1VKONTO does not count as DIFF_VKONTO.
std::string searchPattern(Connection& connection, const std::string& name) {
    SQLCHAR escape[8] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(connection.handle(), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length)) ||
        length != 1)
        return name;
    std::string pattern;
    for (char c : name) {
        if (c == '_' || c == '%' || c == static_cast<char>(escape[0])) pattern += static_cast<char>(escape[0]);
        pattern += c;
    }
    return pattern;
}

// Whether a table of this name exists in the connection's database, asked of
// the driver's catalogue. Some engines keep unquoted names in lower case, so
// both spellings are asked. Without the database's name some drivers answer
// for every database on the server, and a DIFF_VKONTO elsewhere would be
// taken for this one. Each name the catalogue lists is compared with the one
// asked for, in case a driver takes the escaped pattern's '_' as a wildcard
// all the same.
bool tableExists(Connection& connection, const std::string& name) {
    const std::string context = "looking up the table " + name;
    const std::string catalog = odbc_text::currentCatalog(connection.handle());
    for (const std::string& spelling : {name, lower(name)}) {
        Statement st(connection);
        const std::string pattern = searchPattern(connection, spelling);
        check(odbc_text::tables(st.handle(), catalog, pattern), SQL_HANDLE_STMT, st.handle(), context.c_str());
        std::string listed;
        std::vector<char> buffer;
        while (st.next()) {
            listed.clear();
            if (readText(st.handle(), 3, listed, buffer, 256) == TextRead::Value && lower(listed) == lower(name))
                return true;
        }
    }
    return false;
}

// The statement with the table DIFF_VKONTO (the whole name, not a longer one
// that starts with it) replaced by `table`.
std::string onTable(std::string_view statement, const std::string& table) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = statement.find(kDiffTable, at)) != std::string_view::npos;
         at = hit + kDiffTable.size()) {
        const bool whole = (hit == 0 || !word(statement[hit - 1])) &&
                           (hit + kDiffTable.size() == statement.size() || !word(statement[hit + kDiffTable.size()]));
        out.append(statement.substr(at, hit - at)).append(whole ? table : kDiffTable);
    }
    return out.append(statement.substr(at));
}

// The insert of one key extended to `rows` keys, one parameter each.
std::string insertOfRows(std::size_t rows) {
    std::string sql = kInsertDiffKey;
    for (std::size_t i = 1; i < rows; ++i) sql += ",(?)";
    return sql;
}

void run(Connection& connection, const std::string& sql) {
    Statement st(connection);
    st.execDirect(sql);
}

// Whether DIFF_VKONTO holds `stored` rows whose keys, in ID order, are keys
// of this run in their order. A driver set to roll back the whole transaction
// on an error undoes the new table with the rows stored before it and brings
// the earlier table back, and the keys after it land there: counting the rows
// alone could take that for the new table.
bool holdsThisRun(Connection& connection, const std::string& table, std::size_t stored, std::size_t count,
                  const KeyAt& key) {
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

// One store of the keys key(1)..key(count), step by step, all of it inside
// one transaction of the target channel. Each step throws OdbcError when it
// fails; what the steps found (keys stored, keys rejected) is in outcome().
class KeyStore {
public:
    KeyStore(Transaction& work, std::size_t count, const KeyAt& key)
        : work_(work), engine_(engineOf(work.connection())),
          table_(engine_.workTable.empty() ? kDiffTable : std::string(engine_.workTable)), count_(count), key_(key) {}

    const StoreOutcome& outcome() const { return outcome_; }

    // The storing table anew: DIFF_VKONTO itself, or the engine's work table
    // where its DROP and CREATE TABLE commit at once.
    void prepareTable() {
        Connection& connection = work_.connection();
        if (tableExists(connection, table_)) run(connection, onTable(kDropDiffTable, table_));
        run(connection, onTable(engine_.createDiffTable, table_));
    }

    // Every key, a key equal to the one before it once, in the engine's bulk
    // form. Some drivers answer a rejected row of a parameter array by rolling
    // back the whole transaction (the new table included) and running the
    // rest in a new one, where the rows still to come fail or land in an
    // earlier table brought back; a multi-row statement the database refuses
    // can do the same. And an engine may number the rows of arrays with gaps.
    // Either way all of it is undone and stored again one key per insert,
    // which such drivers reject row by row and such engines number one after
    // the other.
    void insert() {
        const bool undoes = engine_.arrayRejection == ArrayRejection::UndoesOtherRows;
        bool failed = false;
        try {
            insertKeys(false);
        } catch (const OdbcError&) {
            if (!usedBulk_ || !undoes) throw;
            failed = true;
        }
        if (!usedBulk_) return;
        if (!(undoes && (failed || outcome_.rejected > 0)) &&
            numberedFromOne(work_.connection(), table_, outcome_.stored))
            return;
        work_.rollback();
        outcome_ = {};
        prepareTable();
        insertKeys(true);
    }

    // A driver set to roll back the transaction on any error loses the table
    // even when it rejects a single key: the table must hold what was stored.
    void verify() {
        if (outcome_.rejected == 0) return;
        if (!holdsThisRun(work_.connection(), table_, outcome_.stored, count_, key_))
            throw OdbcError("the database undid the stored keys after rejecting one", {});
    }

    // Made after the rows are in: one sort instead of an update per row.
    // Without it the target query only takes longer, so its failure is not
    // reported, unless the driver undid the stored keys with it. The table is
    // new and not yet committed, so no other session can hold a lock on it:
    // the time limit meant for lock waits would only cut short an index over
    // millions of keys.
    void index() {
        Connection& connection = work_.connection();
        const unsigned limit = connection.queryTimeout();
        connection.setQueryTimeout(0);
        std::optional<OdbcError> failed;
        try {
            run(connection, onTable(engine_.indexDiffTable, table_));
        } catch (const OdbcError& e) {
            failed = e;
        }
        connection.setQueryTimeout(limit);
        if (!failed) return;
        bool kept = false;
        try {
            kept = holdsThisRun(connection, table_, outcome_.stored, count_, key_);
        } catch (const OdbcError&) {
        }
        if (!kept) throw OdbcError("the database undid the stored keys when their index failed", failed->diagnostics());
    }

    // Where the keys went to a work table, it takes the place of DIFF_VKONTO
    // in one step. Such an engine commits these statements at once, so this
    // comes after the commit: once the new table is in place, nothing can
    // take it back, and the earlier table, renamed, is only in the way of
    // the next run, which drops it should it still be there.
    void swap() {
        if (table_ == kDiffTable) return;
        Connection& connection = work_.connection();
        if (tableExists(connection, kEarlierDiffTable)) run(connection, onTable(kDropDiffTable, kEarlierDiffTable));
        const bool replacing = tableExists(connection, kDiffTable);
        placing_ = true;
        run(connection, std::string(replacing ? engine_.replaceDiffTable : engine_.renameWorkTable));
        placing_ = false;
        if (!replacing) return;
        try {
            run(connection, onTable(kDropDiffTable, kEarlierDiffTable));
        } catch (const OdbcError&) {
        }
    }

    // Whether a failure now would come from the step that puts the keys in
    // place: the commit where they went to DIFF_VKONTO itself, else the
    // rename of the work table (its commit leaves DIFF_VKONTO alone).
    bool placingKeys(bool committing) const { return table_ == kDiffTable ? committing : placing_; }

    // After a failure: everything of the transaction is undone, and a work
    // table goes, so an earlier DIFF_VKONTO stays as it was.
    void abandon() noexcept {
        work_.rollback();
        if (table_ == kDiffTable) return;
        try {
            Connection& connection = work_.connection();
            if (tableExists(connection, table_)) run(connection, onTable(kDropDiffTable, table_));
        } catch (...) {
        }
    }

private:
    void insertKeys(bool oneByOne) {
        Connection& connection = work_.connection();
        Statement insert(connection);
        insert.prepare(onTable(kInsertDiffKey, table_));
        Statement multiRowInsert(connection);
        const bool multiRow = !oneByOne && engine_.rowsPerInsert > 1;
        if (multiRow) multiRowInsert.prepare(onTable(insertOfRows(engine_.rowsPerInsert), table_));
        TextParameterBatch batch = multiRow
            ? TextParameterBatch(insert, multiRowInsert, engine_.rowsPerInsert)
            : TextParameterBatch(insert, oneByOne ? 1 : engine_.rowsPerArray, engine_.parameterArrays);
        usedBulk_ = multiRow || batch.usesArrays();
        std::string previous;
        for (std::size_t row = 1; row <= count_; ++row) {
            const std::string_view k = key_(row);
            if (k == previous) continue;
            batch.add(k);
            previous.assign(k);
        }
        batch.flush();
        outcome_.stored = batch.stored();
        outcome_.rejected = batch.rejected();
        outcome_.rejections = batch.rejections();
    }

    Transaction& work_;
    const Engine& engine_;
    const std::string table_;
    const std::size_t count_;
    const KeyAt& key_;
    StoreOutcome outcome_;
    bool usedBulk_ = false;   // parameter arrays or multi-row statements
    bool placing_ = false;    // the rename that puts the work table in place runs
};

// Any failure as the cause of a store that did not happen.
OdbcError storeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OdbcError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return OdbcError("not enough memory", {});
    } catch (const std::exception& e) {
        return OdbcError(std::string("storing stopped: ") + e.what(), {});
    } catch (...) {
    }
    return OdbcError("storing stopped", {});
}

// A name the catalogue gives that can stand in a statement as it is.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
    return text;
}

// How the key reader reads EVERFKKVKPBUT000.VKONTO, judged as it judges the
// key column; Text when the driver cannot say.
ColumnKind keyColumnKind(Connection& connection) {
    try {
        Statement st(connection);
        st.execDirect("SELECT VKONTO FROM EVERFKKVKPBUT000 WHERE 1 = 0");
        const std::vector<ColumnInfo> columns = st.describeColumns();
        if (columns.size() == 1) return columnKind(st.handle(), 1, columns[0].sqlType);
    } catch (const OdbcError&) {
        // The target query itself then says what is wrong.
    }
    return ColumnKind::Text;
}

// The engine's join condition for a column the key lists read as `kind`:
// empty where keyMatch is the one.
std::string_view numberKeyMatch(const Engine& engine, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Integer: return engine.integerKeyMatch;
    case ColumnKind::Decimal: return engine.decimalKeyMatch;
    case ColumnKind::Double: return engine.floatKeyMatch;
    default: return {};
    }
}

// The tool's decimal separator in place of "{point}" (as a character of an
// SQL string).
std::string withPoint(std::string_view match) {
    const char separator = processFormats().decimalSeparator;
    return replaced(std::string(match), "{point}", separator == '\'' ? std::string("''") : std::string(1, separator));
}

// The engine's form of the target query for a column that keyMatch pairs,
// through an index on it where its character set and collation are known;
// empty where they are not.
std::string targetQueryInKeyCollation(Connection& connection, const Engine& engine) {
    std::vector<std::string> found;
    try {
        Statement st(connection);
        st.execDirect(std::string(engine.keyColumnCollation));
        std::vector<char> buffer;
        while (st.next()) {
            for (SQLUSMALLINT c = 1; c <= 2; ++c) {
                found.emplace_back();
                if (readText(st.handle(), c, found.back(), buffer, 64) != TextRead::Value) found.back().clear();
            }
        }
    } catch (const OdbcError&) {
        // Not known: the form that needs no names is just as exact.
        found.clear();
    }
    // One row of plain names: the column is text, and there is one such
    // table (names that differ only in case may be two).
    if (found.size() != 2 || !plainName(found[0]) || !plainName(found[1])) return {};
    return replaced(replaced(std::string(engine.targetQueryInKeyCollation), "{charset}", found[0]), "{collation}",
                    found[1]);
}

}  // namespace

std::string targetQuery(Connection& connection) {
    const Engine& engine = engineOf(connection);
    if (engine.targetQuery.empty()) return kTargetQuery;
    std::string_view match;
    if (!engine.integerKeyMatch.empty() || !engine.decimalKeyMatch.empty() || !engine.floatKeyMatch.empty())
        match = numberKeyMatch(engine, keyColumnKind(connection));
    if (match.empty() && !engine.keyColumnCollation.empty()) {
        if (std::string query = targetQueryInKeyCollation(connection, engine); !query.empty()) return query;
    }
    if (match.empty()) match = engine.keyMatch;
    return replaced(std::string(engine.targetQuery), "{match}", withPoint(match));
}

StoreReport describe(const StoreOutcome& outcome) {
    std::string causes;
    for (const OdbcError& r : outcome.rejections) causes += (causes.empty() ? "" : "\n\n") + r.detail();
    if (outcome.rejected > outcome.rejections.size())
        causes += "\n\n(" + std::to_string(outcome.rejected - outcome.rejections.size()) + " more keys rejected)";
    if (outcome.failure) {
        std::string detail = outcome.failure->detail();
        if (!causes.empty()) detail += "\n\n" + causes;
        if (outcome.outcomeUnknown)
            return {"The connection to the database was lost as the difference keys were being committed: it is "
                    "not known whether DIFF_VKONTO holds them or its earlier content. The next \"Target\" "
                    "builds DIFF_VKONTO anew.",
                    detail};
        const std::vector<Diagnostic>& cause = outcome.failure->diagnostics();
        // A commit whose answer was lost may have been done; where that
        // leaves DIFF_VKONTO as it was (the keys went to a work table), the
        // keys are simply not in it.
        const bool lost = isConnectionLost(cause);
        std::string text = outcome.commitFailed && !lost ? "The database did not take the difference keys"
                                                         : "The difference keys were not stored";
        if (isLock(cause))
            text += ": another session holds a lock on DIFF_VKONTO or its database. ";
        else if (isTimeLimit(cause))
            text += ": a statement reached its time limit before the database had finished it. ";
        else if (lost)
            text += ": the connection to the database was lost. ";
        else
            text += ". ";
        text += "DIFF_VKONTO keeps its earlier content.";
        return {text, detail};
    }
    if (outcome.rejected == 0) return {};
    return {std::to_string(outcome.rejected) + " of " + std::to_string(outcome.rejected + outcome.stored) +
                " difference keys were not stored in DIFF_VKONTO.",
            causes};
}

StoreOutcome storeDifferenceKeys(Session& session, std::size_t count, const KeyAt& key) {
    std::optional<Transaction> work;
    std::optional<KeyStore> store;
    bool committing = false;
    std::exception_ptr failure;
    try {
        work.emplace(session, ChannelId::Target);
        store.emplace(*work, count, key);
        store->prepareTable();
        store->insert();
        store->verify();
        store->index();
        // Committed now, before the target query runs: a failure there (a
        // server that goes away) must not take the stored keys with it.
        committing = true;
        work->commit();
        committing = false;
        store->swap();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        StoreOutcome outcome = store->outcome();
        work.reset();
        session.endChannel(ChannelId::Target);
        return outcome;
    }
    // Nothing of this run is stored: the transaction is undone whatever
    // stopped it (a database error, a key that could not be had, memory).
    if (store) store->abandon();
    work.reset();
    StoreOutcome outcome = store ? store->outcome() : StoreOutcome{};
    outcome.stored = 0;
    outcome.failure = storeFailure(failure);
    outcome.commitFailed = committing;
    const bool lost = isConnectionLost(outcome.failure->diagnostics());
    outcome.outcomeUnknown = lost && store && store->placingKeys(committing);
    // Whatever runs next on the channel (the target query) connects anew.
    if (lost) session.dropChannel(ChannelId::Target);
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        outcome.outOfMemory = true;
    } catch (...) {
        outcome.outOfMemory = isOutOfMemory(outcome.failure->diagnostics());
    }
    return outcome;
}

}  // namespace arvelin::db
