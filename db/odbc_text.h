// The ODBC calls of this layer that carry text, in the one form per system
// that keeps every character: on Windows the wide calls (UTF-16, SQL_C_WCHAR),
// since the narrow ones hand text over in the ANSI code page, which holds
// neither "€" in every locale nor any CJK character or emoji; elsewhere the
// narrow calls, which there are UTF-8 already. Either way the caller gives
// and gets UTF-8: the conversion is in base/utf16.cpp alone.
#pragma once

#include "db/odbc.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace arvelin::db::odbc_text {

#ifdef _WIN32
inline constexpr SQLSMALLINT kCType = SQL_C_WCHAR;
inline constexpr SQLSMALLINT kSqlType = SQL_WVARCHAR;
inline constexpr std::size_t kUnit = sizeof(SQLWCHAR);
#else
inline constexpr SQLSMALLINT kCType = SQL_C_CHAR;
inline constexpr SQLSMALLINT kSqlType = SQL_VARCHAR;
inline constexpr std::size_t kUnit = 1;
#endif

// Bytes of driver text before its terminating NUL unit, at most `capacity`.
std::size_t terminatedBytes(const char* piece, std::size_t capacity);

// Appends `bytes` bytes of driver text (kCType) to `out` as UTF-8. `carry`
// keeps half a surrogate pair from one piece of a value for the next;
// finish() after the last piece.
void append(std::string& out, const char* piece, std::size_t bytes, char16_t& carry);
void finish(std::string& out, char16_t& carry);

// Appends the text of a bound slot to `out` when the slot holds all of it
// (`piece` as textPiece() tells it; `slot` holds driver text); false when the
// value may go on past the slot, to be read whole again.
bool appendSlot(std::string& out, const char* slot, const TextPiece& piece);
// Whether `whole`, the value read again whole (UTF-8), is the one whose start
// the slot holds: `room` bytes of driver text and a terminator, `length` as
// the driver reported it. A value of unknown length that turns out shorter
// than the slot ends where the slot's text ends. `scratch` is the caller's.
bool isWholeOfSlot(const std::string& whole, const char* slot, std::size_t room, SQLLEN length,
                   std::string& scratch);

// Whether a text parameter can go to the driver as it is. On Windows it must
// be UTF-8 to become UTF-16 without a character replaced; a value that is not
// (it cannot come from a wide read) is refused as data, with kNotText as its
// cause. Elsewhere the bytes go as they are and the database judges them.
#ifdef _WIN32
bool sendable(const std::string& value);
#else
inline bool sendable(const std::string&) { return true; }
#endif
// SQLSTATE 22021, "character not in repertoire".
Diagnostic notText();

// The bytes to bind for a text parameter (without terminator): the value
// itself, or its UTF-16 form put into `scratch`.
std::string_view parameterBytes(const std::string& value, std::string& scratch);

// Connects. Under Wine a file data source ("FILEDSN=" first) goes to the
// host's driver manager under the host's path of the file.
SQLRETURN driverConnect(SQLHDBC dbc, const std::string& connectionString);
SQLRETURN prepare(SQLHSTMT statement, const std::string& sql);
SQLRETURN execDirect(SQLHSTMT statement, const std::string& sql);
// One diagnostic record; its message as the driver gave it.
SQLRETURN diagnostic(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, Diagnostic& out);
// The name and type of a result column.
SQLRETURN describeColumn(SQLHSTMT statement, SQLUSMALLINT position, ColumnInfo& out, SQLSMALLINT& nullable);
// A text answer of SQLGetInfo.
SQLRETURN infoText(SQLHDBC dbc, SQLUSMALLINT what, std::string& out);
// The connection's current catalog (its database); empty when the driver
// does not say.
std::string currentCatalog(SQLHDBC dbc);
// SQLTables for the tables (type TABLE) whose names match `pattern`, in
// `catalog` unless it is empty.
SQLRETURN tables(SQLHSTMT statement, const std::string& catalog, const std::string& pattern);

}  // namespace arvelin::db::odbc_text
