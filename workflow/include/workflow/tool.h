// The tool's work without any window: one object that owns the database
// session, the key channels, both key lists, the result of the last run and
// the target rows, and runs every action a user can start, whole: its steps
// in their order, its questions, its messages and the states of the four
// buttons. A front end (front_end.h) only shows what it is told, asks what
// it is asked and forwards the user's clicks; so the windows and the console
// program do and tell the same, and a rule lives in one place.
#pragma once

#include "base/text_formats.h"
#include "compare/key_list.h"
#include "workflow/front_end.h"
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

namespace arvelin::workflow {

// How numbers, dates and times of the target data and the stamps are
// written; germanStyleFormats() are the tool's.
using base::TextFormats;
using base::germanStyleFormats;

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

// Why files cannot be written into `folder` (ending with its separator):
// it is missing, is no folder, or refuses a new file. Empty when it can
// take them.
Message checkOutputFolder(const std::string& folder);

class Tool {
public:
    Tool(std::string dsnPath, std::string outputFolder, TextFormats formats);
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    const std::string& outputFolder() const { return outputFolder_; }

    // The user's actions, each run whole through `front`. What a front end
    // learns from them is what it is told on the way; an action that finds
    // the tool stopped (stop()) returns without telling more.
    //
    // Start-up: the database is checked ("DBexists") and the outcome told;
    // on success both key queries are opened and the key lists emptied
    // ("A5000leer"), on failure the tool is to end.
    void startUp(FrontEnd& front);
    // "Check": reads both lists, counts and compares them ("Datenlauf"),
    // shows the missing keys in the grid and writes the run's files
    // ("VorzeitigesAus"). A table without keys ends the tool.
    void check(FrontEnd& front);
    // "Down": the result grid to diff_vkonto.txt; once written, the tool is
    // to end.
    void down(FrontEnd& front);
    // "Target": asks, stores the missing keys in DIFF_VKONTO, reads the
    // target query's rows and shows them (FrontEnd::showTarget) until the
    // front end returns.
    void target(FrontEnd& front);
    // "Quit": asks, and on Yes closes the session and the tool is to end.
    void quit(FrontEnd& front);

    // The buttons as the last action left them.
    const Buttons& buttons() const { return buttons_; }
    // Why "Target" stands disabled after a run: the list that holds a
    // single key. Empty when it does not.
    Message whyNoTarget() const;

    // "TXT-Transfer" while the target rows are shown: the rows to
    // targetdata1.txt, in the given column order (all columns when empty).
    Message exportTarget(Host& host, std::vector<std::size_t> columns = {},
                         std::atomic<std::int64_t>* rowsWritten = nullptr) const;
    const TargetRows* targetRows() const { return targetRows_ ? &*targetRows_ : nullptr; }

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

    // What the windows show, read-only.
    bool DBok() const { return DBok_; }
    const std::string& StartStamp() const { return StartStamp_; }
    const std::string& StopStamp() const { return StopStamp_; }
    const compare::KeyList& EverKeys() const { return EverKeys_; }
    const compare::KeyList& ErdkKeys() const { return ErdkKeys_; }
    std::int64_t EverCount() const { return EverCount_; }
    std::int64_t ErdkCount() const { return ErdkCount_; }
    std::int64_t DiffCount() const { return DiffCount_; }
    const ResultGrid& grid() const { return grid_; }
    const Progress& progress() const { return progress_; }

private:
    struct Database;
    friend struct ToolInternals;   // tests look at the session's channels

    void applyFormats() const;
    void setButtons(FrontEnd& front, Buttons buttons);
    // The steps of the actions above.
    bool DBexists(FrontEnd& front);
    void openKeyQueries(FrontEnd& front);
    void A5000leer(FrontEnd& front);
    void Datenlauf(FrontEnd& front);
    void VorzeitigesAus(FrontEnd& front);
    void showTargetData(FrontEnd& front);
    void dropLists();

    std::string outputFolder_;
    TextFormats formats_;
    std::unique_ptr<Database> database_;
    ResultGrid grid_;
    std::optional<TargetRows> targetRows_;
    std::function<std::string()> stamp_;
    Progress progress_;
    Buttons buttons_;

    bool DBok_ = false;
    std::string StartStamp_;
    std::string StopStamp_;
    compare::KeyList EverKeys_;
    compare::KeyList ErdkKeys_;
    std::int64_t EverCount_ = 1;
    std::int64_t ErdkCount_ = 1;
    std::int64_t DiffCount_ = 0;
};

// "TXT-Transfer" of rows the caller holds: `rows` (none: the title line
// alone) to targetdata1.txt in `folder`, in `columns` order. The message
// says where the file went, or why it could not be written.
Message exportTargetData(const std::string& folder, const TargetRows* rows, const std::vector<std::size_t>& columns,
                         std::atomic<std::int64_t>* rowsWritten = nullptr);

}  // namespace arvelin::workflow
