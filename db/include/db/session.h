// The database session: a file data source, three query channels and the
// start-up check. Each channel runs on a connection of its own, made from the
// same connection string when the channel is opened, so the two key lists can
// be read at the same time. Channels 1 and 2 only read the key queries: their
// connections run without a transaction, so a driver that can read a result
// as it goes (the SQLite driver with StepAPI=1) does so instead of copying it
// whole when it runs. Channel 3 writes, each write inside a Transaction
// (below), whose commit alone makes it last: closing the session or a
// channel commits nothing, it rolls back what is left, so a write cut short
// halfway can never be made to last by the close that follows.
#pragma once

#include "db/odbc.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace arvelin::db {

// "FILEDSN=" + path; the path is wrapped in {} when it holds ! ( ) [ ] { } * , = or @.
std::string connectionString(const std::string& fileDsnPath);

// Folder of the running executable, with its trailing separator, + "Quelmara.dsn".
std::string defaultDsnPath();

// The session's three query channels: the two key lists are read on the
// first two, the difference table and the target query run on the third.
enum class ChannelId { FirstKeys = 1, SecondKeys = 2, Target = 3 };

class Channel {
public:
    bool isOpen() const { return statement_ != nullptr && open_; }
    // The open result has a row: the open moved to its first row, as the
    // reading starts there (statement().next() gives that row first).
    bool hasRows() const { return isOpen() && hasRows_; }
    // The open result; only valid while isOpen().
    Statement& statement() { return *statement_; }
    const std::vector<ColumnInfo>& columns() const { return columns_; }
    const std::string& sql() const { return sql_; }
    Connection& connection() { return *connection_; }
    bool connected() const { return connection_ && connection_->connected(); }

private:
    friend class Session;
    friend class Transaction;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Statement> statement_;
    std::vector<ColumnInfo> columns_;
    std::string sql_;
    bool open_ = false;
    bool hasRows_ = false;
    bool inTransaction_ = false;   // the connection runs with autocommit off
    // Statements ran in the transaction since it last ended: a commit or a
    // switch to autocommit would make them last.
    bool uncommitted_ = false;
};

class Session;

// The work of one write on a channel, all of it or nothing, and the only
// thing in the tool that commits. Made, it connects the channel (autocommit
// off) and counts as uncommitted work; unless commit() has succeeded, its
// end closes the channel's result and rolls the work back, also when an
// exception passes through, so nothing later (a switch to autocommit, the
// commit of a later Transaction on the channel) can make half of it last. A
// rollback that fails drops the connection, which the database then rolls
// back.
class Transaction {
public:
    Transaction(Session& session, ChannelId n);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Connection& connection();
    // Commits what the channel's connection did so far. On failure it is
    // rolled back at once, so no lock outlives it, and OdbcError is thrown.
    void commit();
    // Undoes what was done so far; the transaction goes on.
    void rollback() noexcept;
    bool committed() const { return committed_; }

private:
    Session& session_;
    ChannelId channel_;
    bool committed_ = false;
};

class Session {
public:
    explicit Session(std::string dsnPath);
    ~Session();

    const std::string& dsnPath() const { return dsnPath_; }
    std::string connectionString() const;

    // Seconds a connect waits for the database to answer, seconds each
    // statement on channel 3 (the difference table and the target query) may
    // run (a wait there for another session's lock ends a second sooner),
    // and seconds a key query waits for another session's lock, so such a
    // lock cannot hold the tool forever (where the engine's data source does
    // not set that wait itself). They apply to connections made from now on.
    static constexpr unsigned kLoginTimeout = 20;
    static constexpr unsigned kTargetStatementTimeout = 60;
    static constexpr unsigned kKeyLockWait = 60;
    void setTimeouts(unsigned loginSeconds, unsigned targetStatementSeconds,
                     unsigned keyLockWaitSeconds = kKeyLockWait) {
        loginTimeout_ = loginSeconds;
        targetStatementTimeout_ = targetStatementSeconds;
        keyLockWait_ = keyLockWaitSeconds;
    }
    unsigned targetStatementTimeout() const { return targetStatementTimeout_; }

    // Stops the session's work from any thread, for the tool to end: what
    // runs on its connections is cancelled where the driver allows it, and
    // every later statement, connect and commit fails at once. Cannot be
    // undone.
    void stop() { stop_->stop(); }
    bool stopped() const { return stop_->stopped(); }

    // Connects and opens channel 1 on the first key query (runs it and moves
    // to its first row) and leaves it so, for the keys to be read from there.
    // True when all of it worked; otherwise channel 1 is closed and
    // disconnected and the failure kept in lastError().
    bool DBexists();
    // The same, with the failure returned: while the check runs, the other
    // channels may fail too, and lastError() keeps whichever came last.
    std::optional<OdbcError> checkFirstQuery();

    // Connects channel n when needed, runs `sql` on it and keeps its result
    // open, on its first row, when it has one. A statement without a result
    // set simply runs and leaves the channel closed. Throws OdbcError.
    void OpenChannel(ChannelId n, const std::string& sql);

    // Closes channel n's result (its connection and transaction stay).
    void closeChannel(ChannelId n) noexcept;

    // Closes channel n, rolls back whatever its connection holds that no
    // Transaction committed, and disconnects it. False when the rollback
    // failed (a server that went away), the failure kept in lastError(): the
    // connection is dropped all the same, and the database undoes its work
    // then.
    bool endChannel(ChannelId n);

    // Closes the three channels and ends each connection as endChannel
    // does. False when a rollback failed; calling it again on a closed
    // session does nothing and returns true.
    bool CloseSession();

    // Closes channel n and drops its connection without a commit: for a
    // connection that was lost, which would fail every later statement. What
    // it did uncommitted the database rolls back. The next use connects anew.
    void dropChannel(ChannelId n) noexcept;

    Channel& channel(ChannelId n);

    // Connects channel n when it is not connected (a transaction on channel
    // 3, autocommit on 1 and 2); channel 3 is in a transaction afterwards in
    // any case. Throws OdbcError.
    void connect(ChannelId n);

    // Lets channel n go on without a transaction, so a driver that can read
    // a result as it goes (the SQLite one with StepAPI=1) does so for the
    // next query instead of copying it whole. Refused with an OdbcError while
    // the channel holds uncommitted work: switching autocommit on would
    // commit it. Throws OdbcError.
    void readWithoutTransaction(ChannelId n);

    // The last failure; channels may fail on two threads at once.
    std::optional<OdbcError> lastError() const {
        std::lock_guard<std::mutex> lock(errorMutex_);
        return lastError_;
    }

private:
    friend class Transaction;
    void connectChannel(ChannelId n);
    void rollbackChannel(ChannelId n) noexcept;
    void setError(const OdbcError& e) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = e;
    }

    std::string dsnPath_;
    unsigned loginTimeout_ = kLoginTimeout;
    unsigned targetStatementTimeout_ = kTargetStatementTimeout;
    unsigned keyLockWait_ = kKeyLockWait;
    std::shared_ptr<StopSwitch> stop_ = std::make_shared<StopSwitch>();
    std::array<Channel, 3> channels_;
    mutable std::mutex errorMutex_;
    std::optional<OdbcError> lastError_;
};

}  // namespace arvelin::db
