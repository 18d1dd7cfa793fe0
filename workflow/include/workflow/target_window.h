// The target data window's actions, run whole for whichever front end shows
// the window: its showing, "TXT-Transfer" and "Close", with the states of
// its two buttons and its messages. The front end measures and draws.
#pragma once

#include "workflow/front_end.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arvelin::workflow {

class TargetRows;

// Whether each of the window's two buttons can be clicked.
struct TargetButtons {
    bool close = false;
    bool transfer = false;
    bool operator==(const TargetButtons&) const = default;
};

class TargetFrontEnd : public Host {
public:
    // The buttons as they are to stand from now on, shown at once.
    virtual void setButtons(const TargetButtons& buttons) = 0;
    // "Please, wait a Moment..." shown or hidden.
    virtual void showWaiting(bool shown) = 0;
    // Sizes every column of the grid to its widest value.
    virtual void fitColumns() = 0;
    // The grid's columns in the order the user sees them.
    virtual std::vector<std::size_t> columnOrder() const = 0;
    // While an export runs: the rows written so far, read from another
    // thread (nullptr: the export has ended). Once ended, the grid's
    // current row is the last: the export walked every row.
    virtual void showExport(const std::atomic<std::int64_t>* rowsWritten) = 0;
    virtual void tell(const Message& message) = 0;
    // The window closes; the action that showed it goes on.
    virtual void close() = 0;
};

// What a target data window adds to the message of a "Target" whose rows
// are not those of this run's keys, for what it shows of them ("" for
// nothing); for FrontEnd::whatIsShown.
std::string whatTheTargetWindowShows(TargetRowsOf rows);

// The window's actions; it keeps the state of the two buttons.
class TargetWindow {
public:
    // The window is shown with `rows` (none: the target query gave none).
    void shown(TargetFrontEnd& front, const TargetRows* rows);
    // "TXT-Transfer": `rows` to targetdata1.txt in `folder`, in the grid's
    // column order. One showing allows one export.
    void transfer(TargetFrontEnd& front, const std::string& folder, const TargetRows* rows);
    // "Close".
    void close(TargetFrontEnd& front);

    const TargetButtons& buttons() const { return buttons_; }

private:
    void setButtons(TargetFrontEnd& front, TargetButtons buttons);
    TargetButtons buttons_;
};

}  // namespace arvelin::workflow
