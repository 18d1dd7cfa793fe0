// A small database for the console program on any engine: the two key
// queries as views over their tables, and EVERFKKVKPBUT000 with more than
// one row for some keys, so that "Target" has rows to show.
#pragma once

#include "tests/support/engines.h"

#include <string>
#include <vector>

namespace arvelin::test {

// Keys of the first list that the second lacks, in the order "Check" lists
// them (sorted): A2 and A3. NULL and blank keys never count.
inline const std::vector<std::string> kMissingKeys = {"A2", "A3"};
inline constexpr int kFirstKeys = 4;    // A1 A2 A3 B1
inline constexpr int kSecondKeys = 3;   // A1 B1 C9
inline constexpr int kTargetRows = 3;   // A2 twice, A3 once

// `secondView` false leaves the second key query out.
inline void makeBatchData(const EngineDb& db, bool secondView = true) {
    db.run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(20), NAME VARCHAR(40))");
    db.run("CREATE TABLE ERDK_VAL (VKONT VARCHAR(20))");
    db.runEach("INSERT INTO EVERFKKVKPBUT000 (VKONTO, NAME) VALUES (?, ?)",
               {{"A1", "Alpha"},
                {"A2", "Beta"},
                {"A2", "Beta 2"},
                {"A3", std::nullopt},
                {"B1", "Gamma"},
                {std::nullopt, "No key"},
                {"  ", "Blank key"}});
    db.runEach("INSERT INTO ERDK_VAL (VKONT) VALUES (?)", {{"A1"}, {"B1"}, {"C9"}, {std::nullopt}});
    db.run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000 GROUP BY VKONTO");
    if (secondView) db.run("CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL GROUP BY VKONT");
}

}  // namespace arvelin::test
