// The difference table DIFF_VKONTO and the target query that joins it with
// EVERFKKVKPBUT000. The statements that differ between engines come from the
// engine's description (engine.h).
#pragma once

#include "db/session.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::db {

inline constexpr const char* kDropDiffTable = "DROP TABLE DIFF_VKONTO";
inline constexpr const char* kInsertDiffKey = "INSERT INTO DIFF_VKONTO (VKONTO) VALUES (?)";
// The trailing blank is part of the query as written; the session trims it.
// Engines that must say how the keys compare run a form of their own
// (targetQuery below).
inline constexpr const char* kTargetQuery =
    "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO "
    "ORDER BY EVERFKKVKPBUT000.VKONTO ";

struct StoreOutcome {
    std::size_t stored = 0;
    std::size_t rejected = 0;             // keys refused for their own data
    std::vector<OdbcError> rejections;    // the first few of them, each with its cause
    // Set when nothing of this run is in DIFF_VKONTO, which then keeps its
    // earlier content: the table could not be replaced, storing stopped, or
    // the database did not take the work (commitFailed). Except with
    // outcomeUnknown.
    std::optional<OdbcError> failure;
    bool commitFailed = false;
    // The connection was lost in the step that puts the keys in place (the
    // commit, or the rename of the work table): the database may have done
    // it before the connection went, or not. DIFF_VKONTO holds either the
    // keys of this run or its earlier content, and nothing here tells which.
    bool outcomeUnknown = false;
    bool outOfMemory = false;   // the failure was memory running out, the tool's or the driver's
};

// What was not stored, in plain sentences, and the driver's words for it as
// detail; both empty when every key was stored.
struct StoreReport {
    std::string text;
    std::string detail;
};
StoreReport describe(const StoreOutcome& outcome);

// Drops DIFF_VKONTO when it exists, creates it anew, stores the keys
// key(1)..key(count) through channel 3's connection and commits, so nothing
// that runs later (the target query) can take them; channel 3 is then
// disconnected. A key equal to the one before it is stored once; equal keys
// that are not neighbours once per occurrence. When anything but a key's own
// data fails (the database, or anything else, key() throwing included), all
// of it is rolled back, DIFF_VKONTO keeps its earlier content and the
// outcome says why; nothing is thrown. Only a connection lost just as the
// keys are put in place leaves it open which content DIFF_VKONTO has
// (outcomeUnknown).
StoreOutcome storeDifferenceKeys(Session& session, std::size_t count,
                                 const std::function<std::string_view(std::size_t)>& key);

// The target query as the engine of `connection` is to run it: kTargetQuery,
// or the engine's own form with the same result columns in the same order,
// which may first ask the database how EVERFKKVKPBUT000.VKONTO is declared.
std::string targetQuery(Connection& connection);

}  // namespace arvelin::db
