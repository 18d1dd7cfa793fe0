#include "odbc_text.h"

#include "base/utf16.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace arvelin::db::odbc_text {

namespace {

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

#ifdef _WIN32
using Unit = SQLWCHAR;

// A text for a wide call. Its own buffer: the calls take a non-const pointer.
std::vector<Unit> wide(const std::string& text) {
    const std::u16string u = base::utf16FromUtf8(text);
    std::vector<Unit> out(u.begin(), u.end());
    out.push_back(0);
    return out;
}

SQLINTEGER units(const std::vector<Unit>& text) { return static_cast<SQLINTEGER>(text.size() - 1); }

std::string narrow(const Unit* text, std::size_t count) {
    return base::utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), count));
}

// The units before the terminator, at most `count`: some drivers report a
// name's length in UTF-8 bytes rather than in characters (the SQLite
// driver's SQLDescribeColW does), which would take stale units along.
std::size_t unitsBefore(const Unit* text, std::size_t count) {
    std::size_t n = 0;
    while (n < count && text[n] != 0) ++n;
    return n;
}

bool isFileDsn(const std::string& connectionString) {
    if (connectionString.size() < 8) return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (std::toupper(static_cast<unsigned char>(connectionString[i])) != "FILEDSN="[i]) return false;
    return true;
}

// Wine's own export that tells the host's path of a Windows one, or null on
// Windows itself, which has no such export (Wine names itself through
// ntdll's wine_get_version). It takes any drive, Z: (the host's root) as well
// as the C: of the prefix, which lies in a folder of the host's, and a
// relative path against the working folder; it gives the path in the host's
// encoding, in memory of the process heap, or null for a path it cannot map.
using UnixFileName = char*(__cdecl*)(const WCHAR* dosPath);

UnixFileName wineUnixFileName() {
    static const UnixFileName found = []() -> UnixFileName {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        if (!ntdll || !kernel32 || !GetProcAddress(ntdll, "wine_get_version")) return nullptr;
        return reinterpret_cast<UnixFileName>(
            reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    }();
    return found;
}

// The connection string as the driver manager is to read it. Under Wine
// that is the host's unixODBC, which opens the data source file with the
// host's own calls: "Z:\tmp\x\Quelmara.dsn" names no file there, so the
// file's path goes to it in the host's spelling. Only the driver manager gets
// that spelling; whatever the tool itself does with the file (checking it,
// reading it for a message, naming it in one) keeps the path as it was given.
// On Windows, and for any other connection string, the text as it is.
std::string forTheDriverManager(const std::string& connectionString) {
    const UnixFileName unixFileName = wineUnixFileName();
    if (!unixFileName || !isFileDsn(connectionString)) return connectionString;
    constexpr std::size_t start = 8;   // after "FILEDSN="
    const bool braced = connectionString.size() > start && connectionString[start] == '{';
    const std::size_t end = connectionString.find(braced ? '}' : ';', start);
    if (braced && end == std::string::npos) return connectionString;
    const std::size_t from = braced ? start + 1 : start;
    const std::size_t to = end == std::string::npos ? connectionString.size() : end;
    const std::wstring dosPath = base::wideFromUtf8(connectionString.substr(from, to - from));
    char* const unixPath = unixFileName(dosPath.c_str());
    if (!unixPath) return connectionString;
    const std::string hostPath = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    // The host's path may hold what the Windows one did not (the prefix's
    // folder): braced, as the session braces a path, when it holds a
    // character the connection string would otherwise take for its own.
    const bool brace = hostPath.find_first_of("!()[]{}*,=@;") != std::string::npos;
    const std::string rest = connectionString.substr(braced ? end + 1 : to);
    return "FILEDSN=" + (brace ? "{" + hostPath + "}" : hostPath) + rest;
}

std::string firstState(SQLSMALLINT handleType, SQLHANDLE handle) {
    Unit state[6] = {};
    Unit message[8];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, 1, state, &native, message, 8, &length);
    return succeeded(rc) ? narrow(state, unitsBefore(state, 5)) : std::string();
}
#else
using Unit = SQLCHAR;

SQLCHAR* sqlText(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }
#endif

}  // namespace

std::size_t terminatedBytes(const char* piece, std::size_t capacity) {
#ifdef _WIN32
    std::size_t i = 0;
    for (; i + kUnit <= capacity; i += kUnit) {
        Unit u;
        std::memcpy(&u, piece + i, sizeof u);
        if (u == 0) break;
    }
    return std::min(i, capacity);
#else
    return strnlen(piece, capacity);
#endif
}

void append(std::string& out, const char* piece, std::size_t bytes, char16_t& carry) {
#ifdef _WIN32
    // Pieces are whole units (a driver cuts text at a unit, never inside one).
    const std::size_t count = bytes / kUnit;
    if (reinterpret_cast<std::uintptr_t>(piece) % alignof(char16_t) == 0) {
        base::appendUtf8(out, reinterpret_cast<const char16_t*>(piece), count, carry);
        return;
    }
    std::u16string aligned(count, u'\0');
    std::memcpy(aligned.data(), piece, count * kUnit);
    base::appendUtf8(out, aligned.data(), count, carry);
#else
    (void)carry;
    out.append(piece, bytes);
#endif
}

void finish(std::string& out, char16_t& carry) {
#ifdef _WIN32
    base::finishUtf8(out, carry);
#else
    (void)out;
    carry = 0;
#endif
}

bool appendSlot(std::string& out, const char* slot, const TextPiece& piece) {
    if (piece.more) return false;
    char16_t carry = 0;
    append(out, slot, piece.length, carry);
    finish(out, carry);
    return true;
}

bool isWholeOfSlot(const std::string& whole, const char* slot, std::size_t room, SQLLEN length,
                   std::string& scratch) {
    // Sizes are compared as the driver counts them, the text as UTF-8.
    const std::size_t wholeBytes = parameterBytes(whole, scratch).size();
    if (length >= 0 && wholeBytes != static_cast<std::size_t>(length)) return false;
    std::string start;
    char16_t carry = 0;
    if (wholeBytes >= room) {
        // Half a surrogate pair cut at the slot's end stays out: the whole
        // value has it with its other half.
        append(start, slot, room, carry);
        return whole.compare(0, start.size(), start) == 0;
    }
    append(start, slot, wholeBytes, carry);
    finish(start, carry);
    return length == SQL_NO_TOTAL && whole == start && terminatedBytes(slot + wholeBytes, room - wholeBytes) == 0;
}

#ifdef _WIN32
bool sendable(const std::string& value) { return base::isUtf8(value); }
#endif

Diagnostic notText() {
    return {"22021", 0, "the value is not UTF-8 text, so it cannot be handed to the driver as UTF-16 unchanged"};
}

std::string_view parameterBytes(const std::string& value, std::string& scratch) {
#ifdef _WIN32
    const std::u16string u = base::utf16FromUtf8(value);
    scratch.assign(reinterpret_cast<const char*>(u.data()), u.size() * sizeof(char16_t));
    return scratch;
#else
    (void)scratch;
    return value;
#endif
}

SQLRETURN driverConnect(SQLHDBC dbc, const std::string& connectionString) {
#ifdef _WIN32
    const std::string given = forTheDriverManager(connectionString);
    auto text = wide(given);
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // unixODBC, to which Wine hands the ODBC calls on, reads a file data
    // source only through the narrow call, and takes its text as it is: the
    // wide call says "data source name not found" for a file that is there
    // (the session checks that before connecting). The narrow call then gets
    // the text with the file's path in the host's encoding, as the host
    // opens it. Windows' own driver manager reads file data sources through
    // the wide call, and never comes here for a file that exists.
    if (rc == SQL_ERROR && isFileDsn(given) && firstState(SQL_HANDLE_DBC, dbc) == "IM002") {
        std::string bytes = given;
        return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(bytes.data()), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
    }
    return rc;
#else
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return SQLDriverConnect(dbc, nullptr, sqlText(connectionString), SQL_NTS, out, sizeof out, &outLength,
                            SQL_DRIVER_NOPROMPT);
#endif
}

SQLRETURN prepare(SQLHSTMT statement, const std::string& sql) {
#ifdef _WIN32
    auto text = wide(sql);
    return SQLPrepareW(statement, text.data(), units(text));
#else
    return SQLPrepare(statement, sqlText(sql), static_cast<SQLINTEGER>(sql.size()));
#endif
}

SQLRETURN execDirect(SQLHSTMT statement, const std::string& sql) {
#ifdef _WIN32
    auto text = wide(sql);
    return SQLExecDirectW(statement, text.data(), units(text));
#else
    return SQLExecDirect(statement, sqlText(sql), static_cast<SQLINTEGER>(sql.size()));
#endif
}

SQLRETURN diagnostic(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, Diagnostic& out) {
    // As large as the call allows: the PostgreSQL driver splits a message
    // longer than the buffer into several records instead of reporting its
    // length.
    thread_local std::vector<Unit> message(32767);
    Unit state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
#ifdef _WIN32
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                        static_cast<SQLSMALLINT>(message.size()), &length);
    if (!succeeded(rc)) return rc;
    out.sqlState = narrow(state, unitsBefore(state, 5));
    out.message = narrow(message.data(), unitsBefore(message.data(), message.size()));
#else
    const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &native, message.data(),
                                       static_cast<SQLSMALLINT>(message.size()), &length);
    if (!succeeded(rc)) return rc;
    const auto* text = reinterpret_cast<const char*>(message.data());
    out.sqlState = reinterpret_cast<const char*>(state);
    out.message.assign(text, strnlen(text, message.size()));
#endif
    out.nativeError = static_cast<long>(native);
    return rc;
}

SQLRETURN describeColumn(SQLHSTMT statement, SQLUSMALLINT position, ColumnInfo& out, SQLSMALLINT& nullable) {
    std::vector<Unit> name(256);
    SQLSMALLINT nameLength = 0;
    SQLRETURN rc = SQL_ERROR;
    for (int attempt = 0; attempt < 2; ++attempt) {
#ifdef _WIN32
        rc = SQLDescribeColW(statement, position, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                             &out.sqlType, &out.size, &out.decimals, &nullable);
#else
        rc = SQLDescribeCol(statement, position, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                            &out.sqlType, &out.size, &out.decimals, &nullable);
#endif
        if (!succeeded(rc)) return rc;
        if (nameLength < static_cast<SQLSMALLINT>(name.size())) break;
        name.resize(static_cast<std::size_t>(nameLength) + 1);
    }
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)),
                                                    name.size() - 1);
#ifdef _WIN32
    out.name = narrow(name.data(), unitsBefore(name.data(), count));
#else
    out.name.assign(reinterpret_cast<const char*>(name.data()), count);
#endif
    return rc;
}

SQLRETURN infoText(SQLHDBC dbc, SQLUSMALLINT what, std::string& out) {
    Unit text[256] = {};
    SQLSMALLINT length = 0;
#ifdef _WIN32
    const SQLRETURN rc = SQLGetInfoW(dbc, what, text, sizeof text - sizeof(Unit), &length);
    if (succeeded(rc)) out = narrow(text, unitsBefore(text, 255));
#else
    const SQLRETURN rc = SQLGetInfo(dbc, what, text, sizeof text - 1, &length);
    if (succeeded(rc)) out = reinterpret_cast<const char*>(text);
#endif
    return rc;
}

std::string currentCatalog(SQLHDBC dbc) {
    Unit catalog[512] = {};
    SQLINTEGER length = 0;
#ifdef _WIN32
    if (!succeeded(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog - sizeof(Unit), &length)))
        return {};
    return narrow(catalog, unitsBefore(catalog, 511));
#else
    if (!succeeded(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog - 1, &length))) return {};
    return reinterpret_cast<const char*>(catalog);
#endif
}

SQLRETURN tables(SQLHSTMT statement, const std::string& catalog, const std::string& pattern) {
    const bool named = !catalog.empty();
#ifdef _WIN32
    auto c = wide(catalog), p = wide(pattern), type = wide("TABLE");
    return SQLTablesW(statement, named ? c.data() : nullptr, named ? SQL_NTS : 0, nullptr, 0, p.data(), SQL_NTS,
                      type.data(), SQL_NTS);
#else
    SQLCHAR type[] = "TABLE";
    return SQLTables(statement, named ? sqlText(catalog) : nullptr, named ? SQL_NTS : 0, nullptr, 0, sqlText(pattern),
                     SQL_NTS, type, SQL_NTS);
#endif
}

}  // namespace arvelin::db::odbc_text
