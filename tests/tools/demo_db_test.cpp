/*
 * Checks generateDemoDatabase by comparing the summary it returns and the tables it writes with
 * queries that Probe runs straight through SQLite. The expected number of differences comes from
 * differencesSql, written here with trimming on both sides, so the generator's own count is not
 * what proves it right. Tests generate into a TempDir of their own and query a file only after the
 * generator has returned. Further tests cover repeatable content per seed, the awkward keys, the
 * two table layouts, replacing a file, and rejected options.
 */
#include "tools/demo_db.h"

#include "tests/tools/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace arvelin::tools::test {
namespace {

// The aliases a and b are part of these expressions, so a query that uses them has to name its
// tables that way. The first becomes trim(a.VKONTO, char(1,2,...,32)).
const std::string kFirstKey = trimmedSql("a.VKONTO");
const std::string kSecondKey = trimmedSql("b.VKONT");
// Holds the SQL quotes as well. GLOB has to match the whole value, two zeros and ten digits, so a
// key stored with blanks around it matches only after trimming.
const std::string kTwelveDigits = "'00[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'";

// Rows of the first view that a correct comparison reports, written straight
// in SQL.
std::string differencesSql(const std::string& select) {
    // MATERIALIZED has SQLite build the trimmed second list once instead of again for the rows it
    // is compared with. A NULL in list 1 drops out by itself, because NULL <> '' is not true. The
    // text ends inside its WHERE clause, so a caller can append further conditions with AND.
    return "WITH second(k) AS MATERIALIZED (SELECT DISTINCT " + kSecondKey +
           " FROM ERDK_VAL_VKONT_GROUP_VKONT b WHERE b.VKONT IS NOT NULL) "
           "SELECT " + select + " FROM EVERFKKVKPBUT000_GROUP_VKONTO a WHERE " + kFirstKey +
           " <> '' AND NOT EXISTS (SELECT 1 FROM second WHERE second.k = " + kFirstKey + ")";
}

// A demo database of 2,000 first-list keys, the other options as they come.
Probe demoOf2000Keys(const TempDir& folder) {
    // The Probe keeps only the path, so the caller's folder has to outlive it.
    const auto file = folder.path / "demo.sqlite";
    DemoOptions options;
    options.firstKeys = 2000;
    generateDemoDatabase(file, options);
    return Probe(file);
}

struct Case {
    const char* name;
    std::int64_t first;
    // 0 leaves the size to the generator, which is then expected to use one and a half times the
    // first list.
    std::int64_t second;
    double missing;
    std::uint64_t seed;
    bool targetTable;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SummaryMatchesDatabase : public ::testing::TestWithParam<Case> {};

TEST_P(SummaryMatchesDatabase, CountsAgreeWithIndependentQueries) {
    const Case c = GetParam();
    TempDir folder;
    const auto file = folder.path / "demo.sqlite";
    DemoOptions options;
    options.firstKeys = c.first;
    options.secondKeys = c.second;
    options.missingShare = c.missing;
    options.seed = c.seed;
    options.targetTable = c.targetTable;
    const DemoSummary summary = generateDemoDatabase(file, options);

    // Only the finished database is left in the folder.
    EXPECT_EQ(fileNames(folder.path), std::set<std::string>{"demo.sqlite"});

    Probe db(file);
    EXPECT_EQ(summary.firstRows, db.count("SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO"));
    EXPECT_EQ(summary.secondRows, db.count("SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"));
    EXPECT_EQ(summary.firstKeysMissingFromSecond, db.count(differencesSql("count(*)")));

    // Regular keys: exactly `first` in list 1; list 2 keeps all but about
    // `missing` of them and is topped up to the wanted size.
    EXPECT_EQ(c.first, db.count("SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO WHERE VKONTO GLOB " + kTwelveDigits));
    // The pattern is applied to the stored spelling, so awkward and padded entries stay out and
    // the result can be set against c.first.
    const std::int64_t regularMissing = db.count(differencesSql("count(*)") + " AND a.VKONTO GLOB " + kTwelveDigits);
    // The case with an empty first list would otherwise divide by zero.
    if (c.first > 0) {
        // The tolerance is absolute: with 3000 keys and a share of 0.01, about 30 are expected and
        // up to 90 pass.
        EXPECT_NEAR(static_cast<double>(regularMissing) / static_cast<double>(c.first), c.missing, 0.02);
    }
    // 3000 first keys with second = 0 give a wanted size of 4500.
    const std::int64_t wanted = c.second > 0 ? c.second : std::llround(static_cast<double>(c.first) * 1.5);
    const std::int64_t kept = c.first - regularMissing;
    // Topping up never removes keys. In the case with second = 1000, about 2850 of the 3000 keys
    // are kept, so the kept number counts and not the 1000. Trimming and DISTINCT are needed
    // because list 2 also stores regular keys with blanks around them.
    EXPECT_EQ(std::max(wanted, kept),
              db.count("SELECT count(DISTINCT " + kSecondKey + ") FROM ERDK_VAL b WHERE " + kSecondKey + " GLOB " +
                       kTwelveDigits));
}

// The names become part of the test names, so they have to be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SummaryMatchesDatabase,
    ::testing::Values(Case{"usual", 3000, 0, 0.01, 1, true},
                      Case{"keys_only_second_list_smaller_than_first", 3000, 1000, 0.05, 2, false},
                      Case{"nothing_missing", 2000, 2500, 0.0, 3, true},
                      Case{"everything_missing", 400, 600, 1.0, 4, false},
                      Case{"empty_first_list", 0, 50, 0.01, 5, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DemoDatabase, SameSeedGivesSameContentAndOtherSeedOtherKeys) {
    TempDir folder;
    DemoOptions options;
    options.firstKeys = 1500;
    const auto a = folder.path / "a.sqlite", b = folder.path / "b.sqlite", c = folder.path / "c.sqlite";
    const DemoSummary sa = generateDemoDatabase(a, options);
    const DemoSummary sb = generateDemoDatabase(b, options);
    // Changed only after a and b were made, so those two share every option and c differs from
    // them in the seed alone.
    options.seed += 1;
    generateDemoDatabase(c, options);

    EXPECT_EQ(sa.firstRows, sb.firstRows);
    EXPECT_EQ(sa.secondRows, sb.secondRows);
    EXPECT_EQ(sa.firstKeysMissingFromSecond, sb.firstKeysMissingFromSecond);
    // Ordering by rowid makes the stored order part of the comparison, not just the set of rows.
    const std::string all1 = "SELECT * FROM EVERFKKVKPBUT000 ORDER BY rowid";
    const std::string all2 = "SELECT * FROM ERDK_VAL ORDER BY rowid";
    Probe pa(a), pb(b), pc(c);
    EXPECT_EQ(pa.rows(all1), pb.rows(all1));
    EXPECT_EQ(pa.rows(all2), pb.rows(all2));

    // Only regular keys are selected, so a difference in names, amounts or awkward entries cannot
    // make the check below pass.
    const std::string keys = "SELECT VKONTO FROM EVERFKKVKPBUT000 WHERE VKONTO GLOB " + kTwelveDigits + " ORDER BY rowid";
    EXPECT_NE(pa.texts(keys), pc.texts(keys));
}

TEST(DemoDatabase, AwkwardKeysAreStoredAndCompareAsATrimmingToolWould) {
    TempDir folder;
    const Probe db = demoOf2000Keys(folder);

    const auto countFirst = [&](const std::string& where) {
        return db.count("SELECT count(*) FROM EVERFKKVKPBUT000 a WHERE " + where);
    };
    const auto countSecond = [&](const std::string& where) {
        return db.count("SELECT count(*) FROM ERDK_VAL b WHERE " + where);
    };
    EXPECT_GE(countFirst("a.VKONTO IS NULL"), 1);
    EXPECT_GE(countFirst("a.VKONTO IS NOT NULL AND " + kFirstKey + " = ''"), 3);  // empty, blanks, control characters
    EXPECT_GE(countSecond("b.VKONT IS NULL"), 1);
    EXPECT_GE(countSecond("b.VKONT IS NOT NULL AND " + kSecondKey + " = ''"), 3);
    // Regular keys stored with surrounding blanks in list 2, and one in list 1.
    EXPECT_GE(countSecond("b.VKONT <> " + kSecondKey + " AND " + kSecondKey + " GLOB " + kTwelveDigits), 1);
    // This counts rows, not keys: one padded key on two rows is enough.
    EXPECT_GE(countFirst("a.VKONTO <> " + kFirstKey + " AND " + kFirstKey + " GLOB " + kTwelveDigits), 2);

    // Selects the stored spelling, so the lookups below compare exact bytes, blanks included.
    std::vector<std::string> differences = db.texts(differencesSql("a.VKONTO"));
    const auto reported = [&](const std::string& key) {
        return std::count(differences.begin(), differences.end(), key);
    };
    EXPECT_EQ(1, reported("0000 1234 56"));      // list 2 only has it with other inner blanks
    EXPECT_EQ(1, reported("00001234\"567"));
    EXPECT_EQ(1, reported("000012,34567"));
    // The literal is split because a hex escape takes in all hex digits that follow; joined, \x84
    // would swallow the digits of the key.
    EXPECT_EQ(1, reported("\xC3\x84" "00012345678"));
    EXPECT_EQ(0, reported("0000 5555 01"));      // present in list 2, once with surrounding blanks
    // Shows that the 0 above comes from a match in list 2 and not from the key being absent from
    // list 1.
    EXPECT_EQ(1, countFirst("a.VKONTO = '0000 5555 01'"));

    // Every list-1 spelling with surrounding blanks whose key list 2 holds is
    // a difference only for a tool that does not trim.
    const std::int64_t paddedInBoth = db.count(
        "SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO a WHERE a.VKONTO <> " + kFirstKey + " AND " + kFirstKey +
        " <> '' AND EXISTS (SELECT 1 FROM ERDK_VAL b WHERE " + kSecondKey + " = " + kFirstKey + ")");
    EXPECT_GE(paddedInBoth, 1);
}

TEST(DemoDatabase, TargetTableHasMixedColumnsAndSeveralRowsPerKey) {
    TempDir folder;
    const Probe db = demoOf2000Keys(folder);

    std::vector<std::string> declared;
    for (const auto& r : db.rows("SELECT name, type FROM pragma_table_info('EVERFKKVKPBUT000') ORDER BY cid"))
        declared.push_back(*r[0] + " " + *r[1]);
    EXPECT_EQ(declared, (std::vector<std::string>{"VKONTO TEXT", "GPART TEXT", "NAME TEXT", "OPBEL INTEGER",
                                                  "BETRAG NUMERIC(13,2)", "FAEDN DATE", "ERDAT TIMESTAMP"}));

    const auto count = [&](const std::string& where) {
        return db.count("SELECT count(*) FROM EVERFKKVKPBUT000 WHERE " + where);
    };
    // In SQLite n > 1 is 0 or 1, so the sum is the number of keys that have several rows.
    const auto rowsPerKey = db.rows(
        "SELECT min(n), max(n), sum(n > 1) FROM (SELECT count(*) n FROM EVERFKKVKPBUT000 WHERE VKONTO GLOB " +
        kTwelveDigits + " GROUP BY VKONTO)");
    EXPECT_EQ(rowsPerKey[0][0], "1");
    EXPECT_EQ(rowsPerKey[0][1], "3");
    EXPECT_GT(std::stoll(*rowsPerKey[0][2]), 200);

    EXPECT_GT(count("NAME IS NULL"), 0);
    EXPECT_GT(count("NAME LIKE '%ü%'"), 0);
    EXPECT_GT(count("BETRAG < 0"), 0);
    EXPECT_GT(count("BETRAG <> round(BETRAG)"), 0);
    EXPECT_EQ(count("typeof(OPBEL) <> 'integer'"), 0);
    // date() gives NULL for text it cannot read, such as '2024-1-5'. IS NOT treats NULL as an
    // ordinary value, so such a row is counted; with <> it would drop out unnoticed.
    EXPECT_EQ(count("FAEDN IS NOT NULL AND (date(FAEDN) IS NOT FAEDN OR length(FAEDN) <> 10)"), 0);
    EXPECT_EQ(count("ERDAT IS NOT NULL AND (datetime(ERDAT) IS NOT ERDAT OR length(ERDAT) <> 19)"), 0);
    EXPECT_GT(count("ERDAT IS NULL"), 0);
    EXPECT_GT(count("ERDAT LIKE '% 00:00:00'"), 0);
    EXPECT_GT(count("ERDAT NOT LIKE '% 00:00:00'"), 0);

    // Each text is the table name, a bracket and the CREATE INDEX statement. Sorting puts ERDK_VAL
    // before EVERFKKVKPBUT000, which the fixed positions below rely on.
    const auto indexes = db.texts("SELECT tbl_name || '(' || sql FROM sqlite_master WHERE type = 'index' ORDER BY 1");
    // ASSERT ends the test here, since the lines below would otherwise index past the end.
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_NE(indexes[0].find("ERDK_VAL(") , std::string::npos);
    EXPECT_NE(indexes[0].find("(VKONT)"), std::string::npos);
    EXPECT_NE(indexes[1].find("EVERFKKVKPBUT000("), std::string::npos);
    EXPECT_NE(indexes[1].find("(VKONTO)"), std::string::npos);
}

TEST(DemoDatabase, KeysOnlyHoldsOneRowPerKey) {
    TempDir folder;
    const auto file = folder.path / "keys.sqlite";
    DemoOptions options;
    options.firstKeys = 2500;
    options.targetTable = false;
    const DemoSummary summary = generateDemoDatabase(file, options);
    Probe db(file);

    EXPECT_EQ(db.texts("SELECT name FROM pragma_table_info('EVERFKKVKPBUT000')"), std::vector<std::string>{"VKONTO"});
    // SummaryMatchesDatabase compares this number with the view; here the table itself has to hold
    // just as many rows.
    EXPECT_EQ(summary.firstRows, db.count("SELECT count(*) FROM EVERFKKVKPBUT000"));
    EXPECT_EQ(summary.secondRows, db.count("SELECT count(*) FROM ERDK_VAL"));
    EXPECT_EQ(2, db.count("SELECT count(*) FROM sqlite_master WHERE type = 'index'"));
}

TEST(DemoDatabase, ReplacesAnExistingFileAndLeavesNothingOnFailure) {
    TempDir folder;
    const auto file = folder.path / "demo.sqlite";
    // SQLite cannot open this content as a database, so the call succeeds only when the old file
    // is really replaced.
    writeFile(file, "not a database");
    DemoOptions options;
    options.firstKeys = 100;
    const DemoSummary summary = generateDemoDatabase(file, options);
    EXPECT_EQ(summary.firstRows, Probe(file).count("SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO"));

    EXPECT_THROW(generateDemoDatabase(folder.path / "no such folder" / "demo.sqlite", options), std::runtime_error);
    // The failed call must neither leave a partial file here nor take away the database made
    // before.
    EXPECT_EQ(fileNames(folder.path), std::set<std::string>{"demo.sqlite"});
}

TEST(DemoDatabase, RejectsBadOptions) {
    TempDir folder;
    const auto file = folder.path / "demo.sqlite";
    // Starts from the defaults with a small valid size, so a rejection comes from the one changed
    // option.
    const auto with = [](auto change) {
        DemoOptions o;
        o.firstKeys = 10;
        change(o);
        return o;
    };
    // NaN needs its own case because it compares false with every bound. The last size cannot be
    // met with distinct regular keys: ten free digits allow only 10,000,000,000 of them.
    const DemoOptions bad[] = {
        with([](DemoOptions& o) { o.firstKeys = -1; }),
        with([](DemoOptions& o) { o.secondKeys = -1; }),
        with([](DemoOptions& o) { o.missingShare = 1.5; }),
        with([](DemoOptions& o) { o.missingShare = std::numeric_limits<double>::quiet_NaN(); }),
        with([](DemoOptions& o) { o.firstKeys = 20'000'000'000; }),
    };
    for (const auto& o : bad) EXPECT_THROW(generateDemoDatabase(file, o), std::invalid_argument);
    // Options have to be rejected before any file is created.
    EXPECT_TRUE(fileNames(folder.path).empty());
}

}  // namespace
}  // namespace arvelin::tools::test
