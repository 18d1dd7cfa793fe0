/*
 * Builds a SQLite database with two partly overlapping key lists and returns the row and
 * difference counts a comparison should find in it. Whether a key is missing, padded or doubled is
 * a hash of the seed and the key's number, so separate passes reach the same answer. The counts
 * are worked out first, from those hashes and a set of hand-written awkward keys; then both kinds
 * of key are merged into each list through prepared statements. All of this goes to a temporary
 * file beside the target, which is renamed after the commit.
 */
#include "tools/demo_db.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace arvelin::tools {
namespace {

// Regular keys are "00" followed by ten digits.
constexpr std::uint64_t kKeySpace = 10'000'000'000ULL;
constexpr int kKeyLength = 12;

// Independent hash streams, so that e.g. "missing from list 2" and "rows per
// key" are not correlated.
enum Stream : std::uint64_t {
    // These numbers enter the hash, so changing one changes the data that a given seed produces.
    kMissing = 1,
    kRows = 2,
    kPadded = 3,
    kTwice = 4,
    kKeyFactor = 5,
    kKeyOffset = 6,
    kPartner = 7,
    kName = 8,
    kColumns = 9,
    kCompany = 10,
};

// splitmix64: tiny, fast and the same everywhere, unlike the distributions of
// the standard library.
std::uint64_t mix(std::uint64_t x) {
    // Unsigned arithmetic wraps by definition, which the multiplications rely on. The result
    // equals the first value that an Rng started with x returns.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The seed and stream are mixed before the number is folded in. The result depends on nothing
// else, so a decision about key i can be repeated in any order and in any pass.
std::uint64_t hashOf(std::uint64_t seed, Stream stream, std::uint64_t i) {
    return mix(mix(seed ^ (stream * 0xD1B54A32D192ED03ULL)) ^ i);
}

// Uniform in [0, 1).
double unitOf(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

// A sequence, unlike hashOf: each draw depends on how many came before it. Adding or removing a
// draw therefore changes the values of all later rows.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }  // bias is irrelevant here
    double unit() { return unitOf(next()); }

private:
    std::uint64_t state_;
};

// Cuts bytes up to 32 from both ends and leaves inner ones alone. Without the cast to unsigned
// char, the bytes of UTF-8 letters would be negative where char is signed and would be cut too.
// The result points into the argument, which must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// Key number i (0-based, list-1 keys first, then list-2 extras) maps to a
// scattered but unique 12-digit key: an affine map modulo 10^10 whose factor
// is coprime to 10 is a permutation.
class KeyMap {
public:
    explicit KeyMap(std::uint64_t seed) {
        factor_ = hashOf(seed, kKeyFactor, 0) % kKeySpace;
        // Setting the lowest bit makes the factor odd. An odd multiple of 5 then gets 2 added,
        // which keeps it odd and leaves remainder 2 modulo 5, so it shares no divisor with 10.
        factor_ |= 1;
        if (factor_ % 5 == 0) factor_ = (factor_ + 2) % kKeySpace;
        offset_ = hashOf(seed, kKeyOffset, 0) % kKeySpace;
    }
    // Writes 12 characters to out.
    void format(std::uint64_t i, char* out) const {
        // The factor and i can each come close to 10^10, and their product of up to 10^20 does not
        // fit in 64 bits.
        auto n = static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(factor_) * i + offset_) % kKeySpace);
        // Digits are written from the right. As n is below 10^10, the first two places stay '0':
        // 42 becomes "000000000042". No terminator is written.
        for (int pos = kKeyLength - 1; pos >= 0; --pos) {
            out[pos] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    }
    std::string text(std::uint64_t i) const {
        std::string s(kKeyLength, '0');
        format(i, s.data());
        return s;
    }

private:
    std::uint64_t factor_ = 1;
    std::uint64_t offset_ = 0;
};

// ---- SQLite ----------------------------------------------------------------

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    // The message belongs to the latest call on the connection, so this must run before another
    // call is made on it.
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared insert, used for many rows: bind the columns, numbered from 1, then call run(). It
// has to be destroyed before its connection is closed.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, std::string("cannot prepare ") + sql);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The text must stay valid until run().
    void text(int col, std::string_view s) {
        check(sqlite3_bind_text(stmt_, col, s.data(), static_cast<int>(s.size()), SQLITE_STATIC));
    }
    void null(int col) { check(sqlite3_bind_null(stmt_, col)); }
    void integer(int col, std::int64_t v) { check(sqlite3_bind_int64(stmt_, col, v)); }
    void real(int col, double v) { check(sqlite3_bind_double(stmt_, col, v)); }
    // An unset value becomes NULL, while an empty string stays an empty text. The explicit
    // string_view selects the other overload; a plain std::string would convert to both and be
    // ambiguous.
    void text(int col, const std::optional<std::string>& s) {
        if (s) text(col, std::string_view(*s));
        else null(col);
    }
    void run() {
        if (sqlite3_step(stmt_) != SQLITE_DONE) fail(db_, "cannot insert a row");
        // The reset makes the statement ready for the next row but keeps its bindings. Every
        // column must therefore be bound again, or the next row would reuse the old value or text
        // pointer.
        sqlite3_reset(stmt_);
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, "cannot bind a value");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before being freed and the copy goes into
        // the exception.
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(std::string("cannot run ") + sql + ": " + text);
    }
}

// ---- the awkward keys ---------------------------------------------------------

using MaybeText = std::optional<std::string>;

std::string surrounded(std::string_view before, std::string_view key, std::string_view after) {
    std::string s;
    s.reserve(before.size() + key.size() + after.size());
    s.append(before).append(key).append(after);
    return s;
}

// A list-1 value together with what is needed to predict its outcome. With `regular` set, the
// summary asks whether that key number is in list 2; otherwise it looks the trimmed text up among
// the special values of list 2.
struct FirstSpecial {
    MaybeText raw;
    std::int64_t regular = -1;  // >= 0: trims to regular key number `regular`
    int rows = 1;               // rows in the full target table
};

// Values kept apart from the regular keys in list 1. Most are absent from
// list 2, so they show up as differences.
std::vector<FirstSpecial> firstSpecials(const KeyMap& keys, std::int64_t firstPresent, std::int64_t firstMissing) {
    // Five of these count as differences: the one with inner blanks that is marked missing, and
    // the four with a double quote, comma, 'Ä' or single quote. The 'Ä' literal is split in two
    // because the digits after it would otherwise be read as part of the hex escape.
    std::vector<FirstSpecial> v = {
        {std::nullopt, -1, 2},          // NULL: empty, never a difference
        {std::string(), -1, 1},          // empty
        {std::string("   "), -1, 1},     // blanks only
        {std::string("\t \r\n"), -1, 1}, // control characters only
        {std::string("0000 1234 56"), -1, 1},           // inner blanks, missing
        {std::string("0000 5555 01"), -1, 1},           // inner blanks, in list 2
        {std::string("00001234\"567"), -1, 1},          // double quote, missing
        {std::string("000012,34567"), -1, 1},           // comma, missing
        {std::string("\xC3\x84" "00012345678"), -1, 1}, // 'Ä', missing
        {std::string("00007777'001"), -1, 1},           // single quote, missing
    };
    // The number is -1 when no regular key is kept, for example with a missing share of 1; the row
    // is then left out.
    if (firstPresent >= 0) {
        // Surrounding blanks around a key list 2 holds: not a difference.
        v.push_back({surrounded("  ", keys.text(static_cast<std::uint64_t>(firstPresent)), " "), firstPresent, 1});
    }
    if (firstMissing >= 0) {
        // A second spelling of a missing key: both view rows are differences.
        v.push_back({surrounded("", keys.text(static_cast<std::uint64_t>(firstMissing)), "\t"), firstMissing, 1});
    }
    return v;
}

// Near misses of the list-1 values. "0000 5555 01" is there in two spellings, which are two view
// rows but one key once trimmed.
std::vector<MaybeText> secondSpecials() {
    return {
        std::nullopt,
        std::string(),
        std::string("    "),
        std::string("\t"),
        std::string("0000 5555 01"),                  // same as list 1
        std::string("0000  1234 56"),                 // inner blanks differ from list 1
        std::string("\t0000 5555 01 "),               // trims to a list-1 key
        std::string("A00012345678"),                  // ASCII look-alike of the 'Ä' key
        std::string("00001234'567"),                  // single instead of double quote
        std::string("000012;34567"),                  // semicolon instead of comma
    };
}

// Each variant adds only characters that trimmed() removes, so the key still matches its list-1
// partner. Variant 6, for example, gives 6 % 4 = 2: a tab before and a blank after.
std::string paddedKey(std::string_view key, std::uint64_t variant) {
    switch (variant % 4) {
    case 0: return surrounded(" ", key, "");
    case 1: return surrounded("", key, "  ");
    case 2: return surrounded("\t", key, " ");
    default: return surrounded("  ", key, "\r\n");
    }
}

// Positions at which n special rows are spread among `regular` regular keys.
std::vector<std::int64_t> spread(std::size_t n, std::int64_t regular) {
    // The n rows split the keys into n + 1 stretches: 3 rows among 8 keys land at 2, 4 and 6. With
    // no regular keys all positions are 0.
    std::vector<std::int64_t> at(n);
    for (std::size_t k = 0; k < n; ++k)
        at[k] = static_cast<std::int64_t>((static_cast<unsigned __int128>(k + 1) * static_cast<std::uint64_t>(regular)) / (n + 1));
    return at;
}

// ---- the other columns of the target table -----------------------------------

constexpr std::array<const char*, 16> kNames = {
    "Müller",          "Schröder GmbH", "Jörg Weiß",         "Łukasz Wróbel",
    "Zoë O'Neill",     "Smith, John",   "Anna \"Nan\" Berg", "Meyer",
    "Ärztehaus Süd eG", "Hansen & Sønner", "Çelik",          "Nguyễn Văn An",
    "Schmidt",         "Fischer",       "Weber",             "Bäckerei Krümel",
};

// Writes the rows of the wide target table. Partner and name come from hashes of the identity, so
// they repeat on each row of a key; the other columns are drawn from one running sequence and so
// depend on the order of the add() calls.
class TargetRows {
public:
    TargetRows(sqlite3* db, std::uint64_t seed)
        : insert_(db, "INSERT INTO EVERFKKVKPBUT000 (VKONTO, GPART, NAME, OPBEL, BETRAG, FAEDN, ERDAT) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
          seed_(seed), rng_(hashOf(seed, kColumns, 0)) {}

    // `identity` picks the partner and name, which are the same on every row
    // of one key.
    void add(const MaybeText& key, std::uint64_t identity, int rows) {
        const std::uint64_t partner = hashOf(seed_, kPartner, identity);
        // Ten characters without a terminator: two zeros and eight digits, so 12345 gives
        // "0000012345". This is why the text is bound with an explicit length.
        char gpart[10] = {'0', '0'};
        digits(gpart + 2, static_cast<unsigned>(partner % 100'000'000ULL), 8);
        const std::uint64_t nameHash = hashOf(seed_, kName, identity);
        // About one identity in twenty has no name. The choice holds for all rows of the key, as
        // it comes from the hash and not from the sequence.
        const bool noName = unitOf(nameHash) < 0.05;
        const char* name = kNames[(nameHash >> 8) % kNames.size()];

        for (int r = 0; r < rows; ++r) {
            insert_.text(1, key);
            insert_.text(2, std::string_view(gpart, 10));
            if (noName) insert_.null(3);
            else insert_.text(3, std::string_view(name));
            insert_.integer(4, 100'000'000 + static_cast<std::int64_t>(rng_.below(900'000'000)));
            // Cents from -5,000.00 to 14,999.99; every tenth amount whole.
            std::int64_t cents = static_cast<std::int64_t>(rng_.below(2'000'000)) - 500'000;
            // The remainder carries the sign of the amount, so this rounds towards zero: -12,345 -
            // (-45) = -12,300.
            if (rng_.below(10) == 0) cents -= cents % 100;
            insert_.real(5, static_cast<double>(cents) / 100.0);

            using namespace std::chrono;
            // The offset runs from 0 to 2189 days, so due dates lie between 2019-01-01 and
            // 2024-12-29.
            const sys_days due = sys_days{year{2019} / January / 1} + days{static_cast<int>(rng_.below(6 * 365))};
            // Bound texts are read when the row is inserted, at the end of
            // this pass: their buffers live as long as the pass.
            char faedn[10];
            char erdat[19];
            formatDate(due, faedn);
            if (rng_.below(50) == 0) insert_.null(6);
            else insert_.text(6, std::string_view(faedn, 10));

            // Of the 20 values, 0 and 1 give NULL, 2 to 4 give midnight, and the other 15 give a
            // random time of day.
            const std::uint64_t kind = rng_.below(20);
            if (kind < 2) {
                insert_.null(7);
            } else {
                // The entry date is 0 to 59 days before the due date, so it cannot fall after it.
                const sys_days made = due - days{static_cast<int>(rng_.below(60))};
                const std::uint64_t second = kind < 5 ? 0 : rng_.below(86'400);  // some at midnight exactly
                formatDate(made, erdat);
                erdat[10] = ' ';
                // The second of the day is split into hours, minutes and seconds: 45,296 gives
                // 12:34:56.
                digits(erdat + 11, static_cast<unsigned>(second / 3600), 2);
                erdat[13] = ':';
                digits(erdat + 14, static_cast<unsigned>(second / 60 % 60), 2);
                erdat[16] = ':';
                digits(erdat + 17, static_cast<unsigned>(second % 60), 2);
                insert_.text(7, std::string_view(erdat, 19));
            }
            insert_.run();
        }
    }

private:
    // Writes YYYY-MM-DD, 10 characters.
    static void formatDate(std::chrono::sys_days day, char* out) {
        const std::chrono::year_month_day ymd{day};
        digits(out, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
        out[4] = '-';
        digits(out + 5, static_cast<unsigned>(ymd.month()), 2);
        out[7] = '-';
        digits(out + 8, static_cast<unsigned>(ymd.day()), 2);
    }
    static void digits(char* out, unsigned value, int width) {
        // Fills from the right, pads with zeros and drops digits that do not fit, so callers must
        // keep the value within the width: 7 in width 2 gives "07".
        for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    }

    Statement insert_;
    std::uint64_t seed_;
    Rng rng_;
};

// ---- the file -------------------------------------------------------------------

// Holds the connection to the temporary file and removes the file unless the
// database was finished.
class TemporaryDatabase {
public:
    explicit TemporaryDatabase(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ignored;
        // A leftover file under this name would be opened as it is, and creating the tables would
        // then fail.
        std::filesystem::remove(path_, ignored);
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // A failed open can still hand back a connection. Its message must be read before the
            // close, and the file is removed here because the destructor does not run when the
            // constructor throws.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close_v2(db_);
            db_ = nullptr;
            std::filesystem::remove(path_, ignored);
            throw std::runtime_error("cannot create " + path_.string() + ": " + reason);
        }
    }
    ~TemporaryDatabase() {
        if (db_) sqlite3_close_v2(db_);
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryDatabase(const TemporaryDatabase&) = delete;
    TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;

    sqlite3* db() const { return db_; }

    void moveTo(const std::filesystem::path& target) {
        if (sqlite3_close_v2(db_) != SQLITE_OK) fail(db_, "cannot close " + path_.string());
        // Cleared so that the destructor does not close the connection a second time if the rename
        // fails.
        db_ = nullptr;
        std::error_code ec;
        // Both paths are in the same folder, so this is a plain rename that replaces an existing
        // target in one step.
        std::filesystem::rename(path_, target, ec);
        if (ec) throw std::runtime_error("cannot rename " + path_.string() + " to " + target.string() + ": " + ec.message());
        // Set last: after a failed rename the destructor still removes the temporary file.
        kept_ = true;
    }

private:
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    bool kept_ = false;
};

}  // namespace

DemoSummary generateDemoDatabase(const std::filesystem::path& dbFile, const DemoOptions& options) {
    if (options.firstKeys < 0) throw std::invalid_argument("the number of first keys must not be negative");
    if (options.secondKeys < 0) throw std::invalid_argument("the number of second keys must not be negative");
    // Written as a negated range because a NaN fails both comparisons and is rejected this way
    // too.
    if (!(options.missingShare >= 0.0 && options.missingShare <= 1.0))
        throw std::invalid_argument("the missing share must lie between 0 and 1");
    // Checked before any arithmetic on the counts, so that the sums and products below stay in
    // range.
    if (static_cast<std::uint64_t>(options.firstKeys) > kKeySpace || static_cast<std::uint64_t>(options.secondKeys) > kKeySpace)
        throw std::invalid_argument("more keys requested than 12-digit keys with two leading zeros exist");
    if (dbFile.filename().empty()) throw std::invalid_argument("no database file name given");

    const std::uint64_t seed = options.seed;
    const auto first = options.firstKeys;
    // The one rule for whether list 2 keeps key i. The count, the summary and the writing of list
    // 2 all use it and so cannot disagree. A share of 0 keeps every key and a share of 1 keeps
    // none, as the hash value stays below 1.
    const auto present = [&](std::int64_t i) {
        return unitOf(hashOf(seed, kMissing, static_cast<std::uint64_t>(i))) >= options.missingShare;
    };

    // Count the list-1 keys list 2 keeps, to know how many extra keys list 2 needs.
    std::int64_t presentCount = 0, firstPresent = -1, firstMissing = -1;
    for (std::int64_t i = 0; i < first; ++i) {
        if (present(i)) {
            ++presentCount;
            if (firstPresent < 0) firstPresent = i;
        } else if (firstMissing < 0) {
            firstMissing = i;
        }
    }
    // Zero asks for the default size. With 100,000 first keys that is 150,000; if 99,000 of them
    // are kept, 51,000 extras are added. A wish smaller than the kept count gives no extras but
    // removes no kept key.
    const std::int64_t secondWanted =
        options.secondKeys > 0 ? options.secondKeys : static_cast<std::int64_t>(std::llround(static_cast<double>(first) * 1.5));
    const std::int64_t extras = secondWanted > presentCount ? secondWanted - presentCount : 0;
    // Extras are numbered from `first` upwards, so this sum bounds the highest key number. Beyond
    // 10^10 the key map would repeat itself.
    if (static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(extras) > kKeySpace)
        throw std::invalid_argument("more keys requested than 12-digit keys with two leading zeros exist");

    const KeyMap keys(seed);
    const std::vector<FirstSpecial> specials1 = firstSpecials(keys, firstPresent, firstMissing);
    const std::vector<MaybeText> specials2 = secondSpecials();

    // The expected result, from the same rules the tool applies.
    DemoSummary summary;
    {
        // The views group by the raw text, so the row counts use distinct raw values, with NULL as
        // one value beside the empty string. The lookup set holds trimmed texts instead, because
        // keys are compared without surrounding blanks.
        std::set<MaybeText> distinct1, distinct2;
        std::set<std::string, std::less<>> trimmed2;
        for (const auto& s : specials2) {
            distinct2.insert(s);
            if (s) trimmed2.emplace(trimmed(*s));
        }
        summary.firstKeysMissingFromSecond = first - presentCount;
        for (const auto& s : specials1) {
            // A repeated raw value is a single row in the view and may be counted only once.
            if (!distinct1.insert(s.raw).second) continue;
            if (!s.raw || trimmed(*s.raw).empty()) continue;
            // A spelling of a regular key shares that key's fate; other values are looked up.
            // "0000 1234 56" is missing because list 2 has two blanks in its first gap, and only
            // outer blanks are trimmed.
            const bool inSecond = s.regular >= 0 ? present(s.regular) : trimmed2.count(trimmed(*s.raw)) > 0;
            if (!inSecond) ++summary.firstKeysMissingFromSecond;
        }
        // Each regular key number has one spelling per list, and no special value equals a regular
        // key, so the two counts simply add up.
        summary.firstRows = first + static_cast<std::int64_t>(distinct1.size());
        summary.secondRows = presentCount + extras + static_cast<std::int64_t>(distinct2.size());
    }

    const std::filesystem::path parent = dbFile.has_parent_path() ? dbFile.parent_path() : std::filesystem::path(".");
    // Hidden, and distinct for each running process: "demo.sqlite" in process 1234 becomes
    // ".demo.sqlite.part1234".
    std::string partName = ".";
    partName.append(dbFile.filename().string()).append(".part").append(std::to_string(::getpid()));
    TemporaryDatabase file(parent / partName);
    sqlite3* db = file.db();

    // Without a journal or syncing, a broken write cannot be rolled back. That is acceptable here
    // because the file is dropped on failure and the target is not touched before the rename.
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    // A negative size is in KiB, so this allows a page cache of 64 MiB.
    exec(db, "PRAGMA cache_size=-65536");
    // One transaction spans all rows; otherwise each insert would be committed on its own.
    exec(db, "BEGIN");

    if (options.targetTable) {
        exec(db,
             "CREATE TABLE EVERFKKVKPBUT000 (VKONTO TEXT, GPART TEXT, NAME TEXT, OPBEL INTEGER, "
             "BETRAG NUMERIC(13,2), FAEDN DATE, ERDAT TIMESTAMP)");
        exec(db, "CREATE TABLE ERDK_VAL (VKONT TEXT, BUKRS TEXT)");
    } else {
        exec(db, "CREATE TABLE EVERFKKVKPBUT000 (VKONTO TEXT)");
        exec(db, "CREATE TABLE ERDK_VAL (VKONT TEXT)");
    }

    // One buffer is reused for all regular keys, and keyText shows whatever was formatted last. A
    // row must be inserted before the next key is formatted.
    char key[kKeyLength];
    const std::string_view keyText(key, kKeyLength);

    // List 1.
    {
        // Exactly one of the two is filled. The block ends their life, and so finalizes the
        // statement, well before the file is closed.
        std::optional<TargetRows> full;
        std::optional<Statement> bare;
        if (options.targetTable) full.emplace(db, seed);
        else bare.emplace(db, "INSERT INTO EVERFKKVKPBUT000 (VKONTO) VALUES (?1)");

        const auto at = spread(specials1.size(), first);
        std::size_t next = 0;
        const auto addSpecial = [&](std::size_t k) {
            const FirstSpecial& s = specials1[k];
            if (full) {
                // The top bit keeps these identities apart from the regular key numbers, so a
                // special row does not share the hash input of a regular key.
                full->add(s.raw, 0x8000'0000'0000'0000ULL + k, s.rows);
            } else {
                bare->text(1, s.raw);
                bare->run();
            }
        };
        // Special rows go in ahead of the key at their position. With at least one regular key
        // every position is below `first`, so the loop places them all; the loop after it matters
        // when there are no regular keys.
        for (std::int64_t i = 0; i < first; ++i) {
            while (next < specials1.size() && at[next] <= i) addSpecial(next++);
            keys.format(static_cast<std::uint64_t>(i), key);
            if (full) {
                // About 60% of the keys get one row, 30% two and 10% three; the view folds them
                // back into one.
                const double u = unitOf(hashOf(seed, kRows, static_cast<std::uint64_t>(i)));
                full->add(std::string(keyText), static_cast<std::uint64_t>(i), u < 0.6 ? 1 : u < 0.9 ? 2 : 3);
            } else {
                bare->text(1, keyText);
                bare->run();
            }
        }
        while (next < specials1.size()) addSpecial(next++);
    }

    // List 2: the list-1 keys it keeps, in the same order, with the extra keys
    // spread evenly among them.
    {
        static constexpr std::array<const char*, 4> kCompanies = {"1000", "2000", "3000", "4100"};
        Statement insert(db, options.targetTable ? "INSERT INTO ERDK_VAL (VKONT, BUKRS) VALUES (?1, ?2)"
                                                 : "INSERT INTO ERDK_VAL (VKONT) VALUES (?1)");
        // The copy number moves on to the next company, so the two rows of a doubled key differ in
        // BUKRS.
        const auto addRow = [&](std::string_view text, std::uint64_t number, int copy) {
            insert.text(1, text);
            if (options.targetTable)
                insert.text(2, std::string_view(kCompanies[(hashOf(seed, kCompany, number) + copy) % kCompanies.size()]));
            insert.run();
        };
        const auto addKey = [&](std::uint64_t number) {
            keys.format(number, key);
            const std::uint64_t pad = hashOf(seed, kPadded, number);
            // Declared outside the branch because the text may point into it until the row is
            // inserted.
            std::string padded;
            std::string_view text = keyText;
            if (unitOf(pad) < 0.002) {
                // The variant uses bits 8 and 9, which unitOf discards, so the kind of padding
                // does not depend on the test that selected the key.
                padded = paddedKey(keyText, pad >> 8);
                text = padded;
            }
            // A second row repeats the same text, padding included, so the view still shows one
            // row and the predicted count holds.
            addRow(text, number, 0);
            // Some keys twice (the view folds them); not in the keys-only benchmark files.
            if (options.targetTable && unitOf(hashOf(seed, kTwice, number)) < 0.01) addRow(text, number, 1);
        };

        const auto at = spread(specials2.size(), first);
        std::size_t next = 0;
        const auto addSpecial = [&](std::size_t k) {
            insert.text(1, specials2[k]);
            if (options.targetTable) insert.text(2, std::string_view(kCompanies[k % kCompanies.size()]));
            insert.run();
        };
        std::int64_t extrasDone = 0;
        for (std::int64_t i = 0; i < first; ++i) {
            while (next < specials2.size() && at[next] <= i) addSpecial(next++);
            if (present(i)) addKey(static_cast<std::uint64_t>(i));
            // The number of extras owed after key i. With 3 extras and 2 keys it is 1 after the
            // first key and 3 after the second, so the last key brings it to the full number.
            const auto due = static_cast<std::int64_t>(
                static_cast<unsigned __int128>(extras) * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(first));
            for (; extrasDone < due; ++extrasDone) addKey(static_cast<std::uint64_t>(first + extrasDone));
        }
        // Has work to do only when list 1 has no regular keys and the loop above did not run.
        for (; extrasDone < extras; ++extrasDone) addKey(static_cast<std::uint64_t>(first + extrasDone));
        while (next < specials2.size()) addSpecial(next++);
    }

    // Indexes after the rows: one sort instead of scattered inserts into a B-tree.
    exec(db, "CREATE INDEX EVERFKKVKPBUT000_VKONTO ON EVERFKKVKPBUT000 (VKONTO)");
    exec(db, "CREATE INDEX ERDK_VAL_VKONT ON ERDK_VAL (VKONT)");
    // Grouping compares the raw text: a padded spelling stays a row of its own, while equal texts,
    // and all NULLs, become one row.
    exec(db, "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000 GROUP BY VKONTO");
    exec(db, "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL GROUP BY VKONT");
    exec(db, "COMMIT");

    // The target appears or is replaced only at this point, after the commit and with the insert
    // statements already finalized.
    file.moveTo(dbFile);
    return summary;
}

}  // namespace arvelin::tools
