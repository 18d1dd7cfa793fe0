#include "db/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace arvelin::db {

namespace {

const char* const kFirstKeyQuery = "SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO";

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
    auto status = std::filesystem::status(path, ec);
    if (ec) fail(ec.message());
    if (!std::filesystem::is_regular_file(status)) fail("not a regular file");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail(std::strerror(errno));
    std::fclose(f);
}

}  // namespace

std::string connectionString(const std::string& fileDsnPath) {
    const bool special = fileDsnPath.find_first_of("!()[]{}*,=@") != std::string::npos;
    return "FILEDSN=" + (special ? "{" + fileDsnPath + "}" : fileDsnPath);
}

std::string defaultDsnPath() {
#ifdef _WIN32
    std::string exe(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) throw std::runtime_error("cannot find the program's folder");
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    return exe.substr(0, exe.find_last_of("\\/") + 1) + "Quelmara.dsn";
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

Channel& Session::channel(int n) {
    if (n < 1 || n > static_cast<int>(channels_.size())) throw std::out_of_range("no channel " + std::to_string(n));
    return channels_[static_cast<std::size_t>(n - 1)];
}

void Session::connectChannel(Channel& ch) {
    if (ch.connected()) return;
    requireUsableDsnFile(dsnPath_);
    auto connection = std::make_unique<Connection>();
    connection->connect(connectionString());
    connection->setAutocommit(false);   // the session's transaction starts here
    ch.connection_ = std::move(connection);
}

void Session::OpenChannel(int n, const std::string& sql) {
    Channel& ch = channel(n);
    closeChannel(n);
    std::string text = sql;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    ch.sql_ = text;
    try {
        if (text.empty()) throw OdbcError("SQL statement not set", {});
        connectChannel(ch);
        ch.statement_ = std::make_unique<Statement>(*ch.connection_);
        ch.statement_->prepare(text);
        ch.statement_->execute();
        if (ch.statement_->columnCount() > 0) {
            ch.columns_ = ch.statement_->describeColumns();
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

void Session::closeChannel(int n) noexcept {
    if (n < 1 || n > static_cast<int>(channels_.size())) return;
    Channel& ch = channels_[static_cast<std::size_t>(n - 1)];
    if (ch.statement_) ch.statement_->closeCursor();
    ch.statement_.reset();
    ch.columns_.clear();
    ch.open_ = false;
}

bool Session::endChannel(int n) {
    closeChannel(n);
    Channel& ch = channel(n);
    if (!ch.connected()) return true;
    try {
        ch.connection_->commit();
    } catch (const OdbcError& e) {
        // The work is still there; dropping the connection would throw it away.
        setError(e);
        return false;
    }
    ch.connection_.reset();
    return true;
}

bool Session::CloseSession() {
    for (int n = 1; n <= 3; ++n) closeChannel(n);
    bool ok = true;
    for (int n = 1; n <= 3; ++n) ok = endChannel(n) && ok;
    return ok;
}

bool Session::DBexists() {
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_.reset();
    }
    Channel& first = channel(1);
    closeChannel(1);
    first.connection_.reset();

    // Whatever the check finds, channel 1 ends closed, committed and
    // disconnected; a failure while ending it is kept, the answer stays.
    struct EndChannel {
        Session& s;
        ~EndChannel() {
            Channel& ch = s.channel(1);
            s.closeChannel(1);
            if (!ch.connected()) return;
            try {
                ch.connection_->commit();
            } catch (const OdbcError& e) {
                if (!s.lastError()) s.setError(e);
            }
            ch.connection_.reset();
        }
    } end{*this};

    try {
        // Preparing the query and asking for its columns shows that it
        // exists and yields rows, without running it: on a list of millions
        // of keys running it costs seconds, and the key channels run it again
        // right after. A driver that cannot tell before running gets it run.
        connectChannel(first);
        Statement probe(*first.connection_);
        probe.prepare(kFirstKeyQuery);
        if (probe.columnCount() == 0) OpenChannel(1, kFirstKeyQuery);
        return true;
    } catch (const OdbcError& e) {
        setError(e);
        return false;
    }
}

}  // namespace arvelin::db
