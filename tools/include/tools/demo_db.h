// Builds a demo SQLite database with the two key lists the tool compares:
//
//   EVERFKKVKPBUT000 (VKONTO TEXT, GPART, NAME, OPBEL, BETRAG, FAEDN, ERDAT)
//       list 1; 1-3 rows per key, or VKONTO alone (one row per key) when
//       DemoOptions::targetTable is false.
//   ERDK_VAL (VKONT TEXT, BUKRS TEXT)
//       list 2; holds every regular list-1 key except about missingShare of
//       them, plus keys list 1 lacks.
//   EVERFKKVKPBUT000_GROUP_VKONTO = SELECT VKONTO FROM EVERFKKVKPBUT000 GROUP BY VKONTO
//   ERDK_VAL_VKONT_GROUP_VKONT    = SELECT VKONT FROM ERDK_VAL GROUP BY VKONT
//
// Regular keys are 12 digits with leading zeros. Besides them both lists hold
// a few awkward values: NULL, empty and blank-only keys, keys with inner
// blanks, a double quote, a comma or a non-ASCII letter, and keys stored with
// surrounding blanks or control characters, so that trimming matters.
//
// The content depends only on the options: the same options give the same
// database on every machine and library version.
#pragma once

#include <cstdint>
#include <filesystem>

namespace arvelin::tools {

struct DemoOptions {
    std::int64_t firstKeys = 100000;   // regular keys in list 1 (the awkward ones come on top)
    std::int64_t secondKeys = 0;       // regular keys in list 2; 0 = about firstKeys * 1.5.
                                       // List 2 never drops a list-1 key to reach a smaller figure.
    double missingShare = 0.01;        // share of regular list-1 keys left out of list 2
    std::uint64_t seed = 20241231;
    bool targetTable = true;           // fill EVERFKKVKPBUT000 with the other columns;
                                       // false = VKONTO only, for big benchmarks
};

struct DemoSummary {
    std::int64_t firstRows = 0;    // rows EVERFKKVKPBUT000_GROUP_VKONTO delivers
    std::int64_t secondRows = 0;   // rows ERDK_VAL_VKONT_GROUP_VKONT delivers
    // Rows of the first view whose key, trimmed of characters with codes 0-32
    // at both ends, is not empty and equals no trimmed key of the second view.
    // Two rows of the first view that trim to the same key both count.
    std::int64_t firstKeysMissingFromSecond = 0;
};

// Writes the database to a temporary file beside dbFile and renames it to
// dbFile at the end, replacing a file of that name. On failure nothing is left
// behind and std::runtime_error (std::invalid_argument for bad options) is
// thrown.
DemoSummary generateDemoDatabase(const std::filesystem::path& dbFile, const DemoOptions& options);

}  // namespace arvelin::tools
