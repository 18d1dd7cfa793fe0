#include "db/session.h"

#include "base/utf16.h"
#include "db/engine.h"
#include "db/key_queries.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace arvelin::db {

namespace {

// The path (UTF-8, as the tool keeps all text) as the file system is to read
// it. On Windows that is UTF-16, so a folder named beyond the ANSI code page
// (Cyrillic, CJK) is found; std::filesystem would read a std::string there in
// the ANSI code page or the C library's locale, depending on the compiler.
std::filesystem::path fileSystemPath(const std::string& path) {
#ifdef _WIN32
    return base::wideFromUtf8(path);
#else
    return path;
#endif
}

std::FILE* openForReading(const std::string& path) {
#ifdef _WIN32
    return _wfopen(fileSystemPath(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// Checked before connecting because the driver manager, given a path it
// cannot open, answers only "data source name not found" and leaves an empty
// file behind: for a missing file under its name, for a path holding ';' (or
// '}' inside braces) under the name of the part before it.
void requireUsableDsnFile(const std::string& path) {
    const bool braced = connectionString(path).compare(0, 9, "FILEDSN={") == 0;
    if (path.find(braced ? '}' : ';') != std::string::npos)
        throw OdbcError("the data source file cannot be opened through ODBC from this path: " + path +
                            ": rename the folder so its path holds no " + (braced ? "'}'" : "';'"),
                        {});
    auto fail = [&](const std::string& why) {
        throw OdbcError("data source file not found or not readable: " + path + ": " + why, {});
    };
    std::error_code ec;
    auto status = std::filesystem::status(fileSystemPath(path), ec);
    if (ec) fail(ec.message());
    if (!std::filesystem::is_regular_file(status)) fail("not a regular file");
    std::FILE* f = openForReading(path);
    if (!f) fail(std::strerror(errno));
    std::fclose(f);
}

// The database file the data source names (Database= or DBQ=), with what
// the operating system says about it, for the detail of a failed connect: the
// SQLite driver says only "connect failed". Other keys of the file, a
// password among them, are never read. Empty when the data source names no
// file path (a server's database name).
std::string databaseFileNote(const std::string& dsnPath) {
    std::ifstream in(fileSystemPath(dsnPath));
    std::string line, file;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key != "DATABASE" && key != "DBQ") continue;
        file = line.substr(eq + 1);
        while (!file.empty() && (file.back() == '\r' || file.back() == ' ' || file.back() == '\t')) file.pop_back();
        file.erase(0, file.find_first_not_of(" \t"));
    }
    if (file.find_first_of("/\\") == std::string::npos) return {};
    std::string note = "database file " + file;
    std::error_code ec;
    const auto status = std::filesystem::status(fileSystemPath(file), ec);
    if (ec) return note + ": " + ec.message();
    if (std::filesystem::is_directory(status)) return note + ": " + std::strerror(EISDIR);
    if (!std::filesystem::is_regular_file(status)) return note + ": not a regular file";
    std::FILE* f = openForReading(file);
    if (!f) return note + ": " + std::strerror(errno);
    std::fclose(f);
    return note;
}

// What the first bytes of the data source file say of its encoding, when
// it is one the driver manager cannot read (it takes the file for one
// without a data source, "Data source name not found"); empty for plain
// text, or a file that cannot be read.
std::string dsnEncodingNote(const std::string& dsnPath) {
    std::ifstream in(fileSystemPath(dsnPath), std::ios::binary);
    unsigned char head[4] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::streamsize n = in.gcount();
    const auto starts = [&](std::initializer_list<unsigned char> bytes) {
        return n >= static_cast<std::streamsize>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), head);
    };
    const char* const readable = "the driver manager reads only ANSI or UTF-8 text without a byte-order mark";
    if (starts({0xEF, 0xBB, 0xBF}))
        return std::string("The data source file is UTF-8 encoded with a byte-order mark at its start; ") + readable +
               ". Save it without the mark.";
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF}))
        return std::string("The data source file is UTF-16 encoded (it starts with a byte-order mark); ") + readable +
               ". Save it as UTF-8 or ANSI text without the mark.";
    // UTF-16 without a mark: every other byte of the leading "[ODBC]" is 0.
    if (n == 4 && ((head[0] != 0 && head[1] == 0 && head[2] != 0 && head[3] == 0) ||
                   (head[0] == 0 && head[1] != 0 && head[2] == 0 && head[3] != 0)))
        return std::string("The data source file is UTF-16 encoded; ") + readable +
               ". Save it as UTF-8 or ANSI text.";
    return {};
}

}  // namespace

std::string connectionString(const std::string& fileDsnPath) {
    const bool special = fileDsnPath.find_first_of("!()[]{}*,=@") != std::string::npos;
    return "FILEDSN=" + (special ? "{" + fileDsnPath + "}" : fileDsnPath);
}

std::string defaultDsnPath() {
#ifdef _WIN32
    // The wide call: the narrow one gives the path in the ANSI code page,
    // which a folder named beyond it does not survive ("?" in its place).
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) throw std::runtime_error("cannot find the program's folder");
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    const std::string path = base::utf8FromWide(exe);
    return path.substr(0, path.find_last_of("\\/") + 1) + "Quelmara.dsn";
#else
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) throw std::runtime_error("cannot find the program's folder: " + ec.message());
    return exe.substr(0, exe.rfind('/') + 1) + "Quelmara.dsn";
#endif
}

Session::Session(std::string dsnPath) : dsnPath_(std::move(dsnPath)) {}

// Statements go before their connections (member order in Channel); a
// connection dropped here rolls back whatever was not committed.
Session::~Session() = default;

std::string Session::connectionString() const { return db::connectionString(dsnPath_); }

namespace {

constexpr ChannelId kAllChannels[] = {ChannelId::FirstKeys, ChannelId::SecondKeys, ChannelId::Target};

}  // namespace

Channel& Session::channel(ChannelId n) {
    const int i = static_cast<int>(n);
    if (i < 1 || i > static_cast<int>(channels_.size())) throw std::out_of_range("no channel " + std::to_string(i));
    return channels_[static_cast<std::size_t>(i - 1)];
}

namespace {

// The engine's statement that stops what runs on `connection`, its number
// on the server filled in; empty where the engine has none or the server did
// not tell the number.
std::string stopStatementFor(Connection& connection, const Engine& engine) {
    if (engine.stopStatement.empty() || engine.connectionNumberQuery.empty()) return {};
    Statement ask(connection);
    ask.execDirect(std::string(engine.connectionNumberQuery));
    std::string number;
    std::vector<char> buffer;
    if (!ask.next() || readText(ask.handle(), 1, number, buffer, 32) != TextRead::Value || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return {};
    std::string statement(engine.stopStatement);
    statement.replace(statement.find("{}"), 2, number);
    return statement;
}

}  // namespace

void Session::connectChannel(ChannelId n) {
    Channel& ch = channel(n);
    if (ch.connected()) return;
    stop_->throwIfStopped();
    requireUsableDsnFile(dsnPath_);
    prepareEngineLibraries();
    auto connection = std::make_unique<Connection>();
    connection->setLoginTimeout(loginTimeout_);
    if (&ch == &channels_[2]) connection->setQueryTimeout(targetStatementTimeout_);
    // The tool's own limit on the connect and its own way of reading
    // results, whatever the data source says: what the connection string
    // names holds over the file's settings of the same name.
    const std::string fullConnectionString =
        connectionString() + loginTimeoutSettings(loginTimeout_) + streamingSettings(n == ChannelId::Target);
    const auto started = std::chrono::steady_clock::now();
    try {
        connection->connect(fullConnectionString);
    } catch (const OdbcError& e) {
        std::string context = e.context();
        if (const std::string note = databaseFileNote(dsnPath_); !note.empty()) context += " (" + note + ")";
        // Drivers word a connect that ran out of time differently ("timeout
        // expired", a lost connection); the time it took tells.
        const bool waitedItsTime =
            loginTimeout_ > 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(loginTimeout_);
        if (waitedItsTime || isTimeLimit(e.diagnostics()) || e.detail().find("timeout expired") != std::string::npos)
            context += " (no answer within " + std::to_string(loginTimeout_) + " s)";
        else if (isLock(e.diagnostics()))
            context += " (another session holds a lock on the database)";
        if (const std::string note = dsnEncodingNote(dsnPath_); !note.empty()) context += ". " + note;
        throw OdbcError(context, e.diagnostics());
    }
    const Engine& engine = engineOf(*connection);
    // The stop's own connection sets its own connect time-out.
    connection->watch(stop_, engine.cancelsFromAnotherThread, connectionString(),
                      stopStatementFor(*connection, engine));
    connection->confirmResultEndsWith(std::string(engine.resultErrors));
    // Told how long to wait for another session's lock where nothing else
    // limits that wait: the key queries have no statement time limit, and on
    // some engines the target channel's does not cover a table definition.
    // On the target channel a lock wait ends a second before the statement's
    // own time limit would: a statement that waited for a lock all that time
    // is then reported as waiting for a lock, not as merely slow.
    const unsigned targetLockWait = targetStatementTimeout_ > 1 ? targetStatementTimeout_ - 1 : targetStatementTimeout_;
    if (const unsigned wait = n == ChannelId::Target ? targetLockWait : keyLockWait_; wait > 0) {
        if (const std::string limit = lockWaitLimit(engine, wait); !limit.empty()) {
            Statement set(*connection);
            set.execDirect(limit);
        }
    }
    if (n != ChannelId::Target && !engine.prepareKeyChannels.empty()) {
        Statement set(*connection);
        set.execDirect(std::string(engine.prepareKeyChannels));
    }
    if (n == ChannelId::Target && !engine.prepareTargetChannel.empty()) {
        Statement set(*connection);
        set.execDirect(std::string(engine.prepareTargetChannel));
    }
    // Only the target channel writes; its transaction starts here.
    const bool transaction = n == ChannelId::Target;
    if (transaction) connection->setAutocommit(false);
    ch.connection_ = std::move(connection);
    ch.inTransaction_ = transaction;
    ch.uncommitted_ = false;
}

void Session::connect(ChannelId n) {
    connectChannel(n);
    Channel& ch = channel(n);
    if (n == ChannelId::Target && !ch.inTransaction_) {
        ch.connection_->setAutocommit(false);
        ch.inTransaction_ = true;
    }
}

void Session::readWithoutTransaction(ChannelId n) {
    Channel& ch = channel(n);
    if (!ch.connected() || !ch.inTransaction_) return;
    if (ch.uncommitted_)
        throw OdbcError("channel " + std::to_string(static_cast<int>(n)) +
                            " holds work that is neither committed nor rolled back: reading without a "
                            "transaction would commit it",
                        {});
    ch.connection_->setAutocommit(true);
    ch.inTransaction_ = false;
}

void Session::OpenChannel(ChannelId n, const std::string& sql) {
    Channel& ch = channel(n);
    closeChannel(n);
    std::string text = sql;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    ch.sql_ = text;
    try {
        if (text.empty()) throw OdbcError("SQL statement not set", {});
        connectChannel(n);
        ch.statement_ = std::make_unique<Statement>(*ch.connection_);
        ch.statement_->prepare(text);
        // Whether it writes or not, it is now part of the transaction.
        if (ch.inTransaction_) ch.uncommitted_ = true;
        ch.statement_->execute();
        if (ch.statement_->columnCount() > 0) {
            ch.columns_ = ch.statement_->describeColumns();
            // A query that fails on its first row fails here, as it would
            // where the driver runs the whole query at once.
            try {
                ch.hasRows_ = ch.statement_->moveToFirstRow();
            } catch (const OdbcError& e) {
                throw OdbcError("cannot read the first row of: " + text, e.diagnostics());
            }
            ch.open_ = true;
        } else {
            ch.statement_.reset();
        }
    } catch (const OdbcError& e) {
        closeChannel(n);
        setError(e);
        throw;
    } catch (...) {
        closeChannel(n);
        throw;
    }
}

void Session::closeChannel(ChannelId n) noexcept {
    const int i = static_cast<int>(n);
    if (i < 1 || i > static_cast<int>(channels_.size())) return;
    Channel& ch = channels_[static_cast<std::size_t>(i - 1)];
    if (ch.statement_) ch.statement_->closeCursor();
    ch.statement_.reset();
    ch.columns_.clear();
    ch.open_ = false;
    ch.hasRows_ = false;
}

bool Session::endChannel(ChannelId n) {
    closeChannel(n);
    Channel& ch = channel(n);
    if (!ch.connected()) return true;
    // Every write commits through its Transaction when it has succeeded, so
    // what is left here is work that was cut short or that nobody meant to
    // keep: committing it could make half of a write last.
    bool clean = true;
    if (ch.inTransaction_) {
        try {
            ch.connection_->rollback();
        } catch (const OdbcError& e) {
            setError(e);
            clean = false;
        }
    }
    ch.connection_.reset();
    ch.uncommitted_ = false;
    return clean;
}

void Session::rollbackChannel(ChannelId n) noexcept {
    closeChannel(n);
    Channel& ch = channel(n);
    if (!ch.connected()) return;
    try {
        ch.connection_->rollback();
    } catch (...) {
        // Dropped, the connection's work is rolled back by the database.
        ch.connection_.reset();
    }
    ch.uncommitted_ = false;
}

void Session::dropChannel(ChannelId n) noexcept {
    closeChannel(n);
    const int i = static_cast<int>(n);
    if (i < 1 || i > static_cast<int>(channels_.size())) return;
    Channel& ch = channels_[static_cast<std::size_t>(i - 1)];
    ch.connection_.reset();
    ch.inTransaction_ = false;
    ch.uncommitted_ = false;
}

Transaction::Transaction(Session& session, ChannelId n) : session_(session), channel_(n) {
    session_.connect(n);
    Channel& ch = session_.channel(n);
    if (!ch.inTransaction_) {
        ch.connection_->setAutocommit(false);
        ch.inTransaction_ = true;
    }
    ch.uncommitted_ = true;
}

Transaction::~Transaction() {
    if (!committed_) session_.rollbackChannel(channel_);
}

Connection& Transaction::connection() {
    Channel& ch = session_.channel(channel_);
    if (!ch.connected()) throw OdbcError("the connection of this work was lost", {});
    return ch.connection();
}

void Transaction::commit() {
    session_.closeChannel(channel_);
    try {
        connection().commit();
    } catch (const OdbcError& e) {
        session_.setError(e);
        rollback();
        throw;
    }
    session_.channel(channel_).uncommitted_ = false;
    committed_ = true;
}

void Transaction::rollback() noexcept {
    session_.rollbackChannel(channel_);
    // The work may start again; until it is committed it counts as open.
    if (!committed_) session_.channel(channel_).uncommitted_ = true;
}

bool Session::CloseSession() {
    for (ChannelId n : kAllChannels) closeChannel(n);
    bool ok = true;
    for (ChannelId n : kAllChannels) ok = endChannel(n) && ok;
    return ok;
}

bool Session::DBexists() { return !checkFirstQuery(); }

std::optional<OdbcError> Session::checkFirstQuery() {
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_.reset();
    }
    Channel& first = channel(ChannelId::FirstKeys);
    closeChannel(ChannelId::FirstKeys);
    first.connection_.reset();

    // The check opens the first key query itself, the way the keys are read
    // (streamed, positioned on its first row), and keeps it open: start-up
    // reads it from there instead of asking the engine again. A sorted or
    // grouped view is computed whole before its first row, a row limit or
    // not, so checking with a query of its own computed such a view twice.
    // Only the first row is fetched, so on a streaming cursor the check
    // takes no longer on ten million keys than on ten. A failed check
    // leaves channel 1 closed and disconnected; it only read, so there is
    // nothing to roll back.
    try {
        OpenChannel(ChannelId::FirstKeys, kFirstQuery);
        return std::nullopt;
    } catch (const OdbcError& e) {
        closeChannel(ChannelId::FirstKeys);
        first.connection_.reset();
        setError(e);
        return e;
    } catch (...) {
        closeChannel(ChannelId::FirstKeys);
        first.connection_.reset();
        throw;
    }
}

}  // namespace arvelin::db
