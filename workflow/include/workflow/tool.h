// The tool's work without any window: one object that owns the database
// session, the key channels, both key lists, the result of the last run and
// the target rows, and runs every operation a user can start. Each operation
// returns what happened together with the texts the user is to be shown, so
// that the windows and the console program tell the same. Long steps run
// through a Host (progress.h), which decides how to wait for them.
#pragma once

#include "compare/key_list.h"
#include "workflow/progress.h"
#include "workflow/result_grid.h"
#include "workflow/target_rows.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace arvelin::db {
class Session;
}

namespace arvelin::workflow {

// How numbers, dates and times of the target data and the stamps are
// written (the patterns take dd, mm, yyyy, hh, nn, ss).
struct TextFormats {
    char decimalSeparator = '.';
    char thousandSeparator = ',';
    char dateSeparator = '/';
    char timeSeparator = ':';
    int currencyDecimals = 2;
    std::string shortDateFormat = "yyyy-mm-dd";
    std::string shortTimeFormat = "hh:nn";
    std::string longTimeFormat = "hh:nn:ss";
};

// The formats the tool shows its data in: "dd.mm.yyyy", decimal comma.
TextFormats germanStyleFormats();

// "Quelmara.dsn" in the folder of the running executable.
std::string defaultDsnPath();

// The output folder as the tool spells it, with its separator: "c:\temp\"
// on Windows, "/tmp/" elsewhere.
std::string defaultOutputFolder();

// The names of the files the tool writes into its output folder.
inline constexpr const char* kRunTimesFile = "startstop.txt";
inline constexpr const char* kRunGridFile = "diff_vkonto1.txt";
inline constexpr const char* kDownFile = "diff_vkonto.txt";
inline constexpr const char* kTargetFile = "targetdata1.txt";

// Once per process, before the first file is written: a write past the
// file size limit fails with its cause instead of ending the process, and
// the temporary files that a killed earlier run left beside the tool's files
// in `folder` are removed.
void prepareOutputFolder(const std::string& folder);

// A message as the user is to see it: its text and, for a failure, the
// cause in the database's or the system's words ("" when none).
struct Message {
    std::string text;
    std::string detail;
    bool empty() const { return text.empty(); }
};

// What the start-up check found.
struct StartUpOutcome {
    bool ok = false;
    bool stopped = false;   // the session was stopped while it waited
    Message message;
};

// What a run ("Check") ended with.
struct CheckOutcome {
    enum class End {
        Done,          // the lists were compared; `differences` holds the missing keys
        EmptyTable,    // a list has no key: nothing to compare, the tool ends
        Failed,        // a list could not be read or compared; the last result stays
        OutOfMemory,   // the lists did not fit in memory and were dropped; the last result stays
        Stopped,       // the session was stopped: nothing more is to be shown
    };
    End end = End::Done;
    Message message;   // "Data successfully analized!" when done
    std::int64_t firstCount = 0, secondCount = 0;   // the sizes shown as "V1:" and "V2:"
    compare::KeyList differences;
};

// What "Target" ended with; the rows stay with the tool (targetRows) and
// what went wrong is told by targetMessage.
struct TargetShown {
    bool stopped = false;        // the session was stopped: nothing is to be shown
    bool listsDropped = false;   // memory ran short: the key lists of the last run went
};

class Tool {
public:
    Tool(std::string dsnPath, std::string outputFolder, TextFormats formats);
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    const std::string& outputFolder() const { return outputFolder_; }

    // Start-up ("DBexists"): the formats take effect, the first key query
    // is run once and the session closed again. The message says whether the
    // database can be reached.
    StartUpOutcome DBexists(Host& host);
    // Opens both key queries for the first run, each on its own connection;
    // one that fails is noted and told by the run.
    void openKeyQueries(Host& host);
    // Empties both key lists; the message start-up shows then.
    Message A5000leer();

    // "Check" ("Datenlauf"): reads both lists, counts and compares them. The
    // grid is left as it was: the caller hands the differences to it
    // (takeDifferences) when it can show them. The session is closed.
    CheckOutcome Datenlauf(Progress& progress, Host& host);
    // The lists and the differences did not fit where they are to be shown:
    // both lists go, and the message says so as if memory had run out.
    Message dropListsForLackOfMemory();
    // The differences of a run in place of the grid's earlier rows.
    void takeDifferences(compare::KeyList&& differences);

    // The end of every run ("VorzeitigesAus"): writes startstop.txt and
    // diff_vkonto1.txt and closes the session. The message names the files
    // that could not be written, each with its cause; empty when all were.
    Message VorzeitigesAus(Host& host);

    // "Down": the result grid to diff_vkonto.txt. ok: the session is closed
    // and the tool is to end.
    struct DownOutcome {
        bool ok = false;
        Message message;
    };
    DownOutcome Down(Host& host);

    // "Target" answered Yes: stores the differences of the last run in
    // DIFF_VKONTO and reads the target query's rows, which the tool keeps
    // (targetRows) until dropTarget. With no differences nothing is done.
    TargetShown Target(Progress& progress, Host& host);
    // What went wrong in the last "Target", in plain sentences, with the
    // database's words as detail; empty when the keys were stored and the
    // rows read.
    Message targetMessage() const;
    // The rows read cannot be shown for lack of memory: they go, and the
    // message says so.
    void targetRowsDoNotFit(Host& host);
    // The end of "Target", whatever the answer: the target channel and the
    // session are closed, and a later run opens the key queries anew.
    void closeTargetChannel() noexcept;
    void forgetStartUpChannels();
    const TargetRows* targetRows() const { return targetRows_ ? &*targetRows_ : nullptr; }
    // Lets the rows go (a million rows take a while: through `host`).
    void dropTarget(Host& host);
    // Both key lists go, their memory given back.
    void dropLists();

    // "TXT-Transfer": the target rows kept to targetdata1.txt, in the given
    // column order (all columns when empty).
    Message exportTarget(Host& host, std::vector<std::size_t> columns = {},
                         std::atomic<std::int64_t>* rowsWritten = nullptr) const;

    // Stops the work on the database from any thread, for the tool to end:
    // what runs is cancelled where the driver allows it, and what was not
    // committed is rolled back. Cannot be undone.
    void stop();
    bool stopped() const;
    // Closes the session; a failure is not news to anybody any more.
    void closeSession() noexcept;

    // A time as "dd.mm.yyyy hh:nn:ss" in the tool's formats; the clock can be
    // replaced (tests take fixed stamps).
    std::string NowStamp() const { return stamp_(); }
    void setStampSource(std::function<std::string()> source) { stamp_ = std::move(source); }

    // State the windows show.
    bool DBok = false;
    std::string StartStamp;
    std::string StopStamp;
    compare::KeyList EverKeys;
    compare::KeyList ErdkKeys;
    std::int64_t EverCount = 1;
    std::int64_t ErdkCount = 1;
    std::int64_t DiffCount = 0;
    ResultGrid& grid() { return grid_; }
    const ResultGrid& grid() const { return grid_; }

    // The session, for tests that look at its channels.
    db::Session& session();

private:
    struct Database;
    void applyFormats() const;

    std::string outputFolder_;
    TextFormats formats_;
    std::unique_ptr<Database> database_;
    ResultGrid grid_;
    std::optional<TargetRows> targetRows_;
    std::function<std::string()> stamp_;
};

// "TXT-Transfer" of rows the caller holds: `rows` (none: the title line
// alone) to targetdata1.txt in `folder`, in `columns` order. The message
// says where the file went, or why it could not be written.
Message exportTargetData(const std::string& folder, const TargetRows* rows, const std::vector<std::size_t>& columns,
                         std::atomic<std::int64_t>* rowsWritten = nullptr);

}  // namespace arvelin::workflow
