// What the tool asks of a front end while it runs a user's action: to show
// what it is told (buttons, labels, the grid, the target rows, messages), to
// ask the user its questions, and to run the long steps so that the user can
// still see and reach it. The windows show and ask; the console program
// prints and answers for the user.
#pragma once

#include "workflow/progress.h"

#include <cstddef>
#include <functional>
#include <string>

namespace arvelin::workflow {

class TargetRows;

// A message as the user is to see it: its text and, for a failure, the
// cause in the database's or the system's words ("" when none). `ok` tells
// news (false: something the user asked for did not happen, or not whole).
struct Message {
    std::string text;
    std::string detail;
    bool ok = true;
    bool empty() const { return text.empty(); }
};

// Whether each of the main window's four buttons can be clicked.
struct Buttons {
    bool quit = false;
    bool check = false;
    bool down = false;
    bool target = false;
    bool operator==(const Buttons&) const = default;
};

// Which content of DIFF_VKONTO the rows that "Target" shows belong to, for
// a front end to say what it shows; the shared messages do not.
enum class TargetRowsOf {
    StoredKeys,       // the keys of this run (all of them, or all but those rejected)
    EarlierContent,   // storing failed: DIFF_VKONTO kept its earlier content, which was read
    UnknownContent,   // the connection was lost as the keys were committed: either, not known which
    NotRead,          // storing met another session's lock: the target query was not run
};

// The captions a run sets: its start and stop stamps and the sizes of the
// two lists ("V1:…", "V2:…").
enum class Label { Start, Stop, FirstCount, SecondCount };

class FrontEnd : public Host {
public:
    // The buttons as they are to stand from now on, shown at once.
    virtual void setButtons(const Buttons& buttons) = 0;
    // "Please, wait a Moment..." shown or hidden.
    virtual void showWaiting(bool shown) = 0;
    virtual void setLabel(Label label, const std::string& text) = 0;
    // From now on the work's progress is to be shown, read from `progress`
    // (updated by other threads while runLong or runOnDatabase runs);
    // nullptr: no longer.
    virtual void showProgress(const Progress* progress) = 0;
    // `change` changes the result grid's titles or rows (Tool::grid); the
    // front end runs it where its views allow.
    virtual void changeGrid(const std::function<void()>& change) { change(); }
    // Whether there is memory left to show `rows` more rows; where there is
    // not, the tool gives up what it can and says so instead of showing them.
    virtual bool roomFor(std::size_t /*rows*/) { return true; }
    // A message the user is to read before anything goes on.
    virtual void tell(const Message& message) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool ask(const std::string& caption, const std::string& text) = 0;
    // The target rows (none: the target query could not be read) until the
    // user is done with them; "TXT-Transfer" is Tool::exportTarget.
    virtual void showTarget(const TargetRows* rows) = 0;
    // What the front end adds to the message of a "Target" whose rows are
    // not those of this run's keys, for what it shows of them ("" for
    // nothing).
    virtual std::string whatIsShown(TargetRowsOf /*rows*/) { return {}; }
    // The tool is to end once the action that runs has returned.
    virtual void requestEnd() = 0;
};

}  // namespace arvelin::workflow
