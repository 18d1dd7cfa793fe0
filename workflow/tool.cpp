#include "workflow/tool.h"

#include "base/background.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "files/atomic_file.h"
#include "files/grid_text_file.h"
#include "workflow/difference_run.h"
#include "workflow/grid_source.h"
#include "workflow/run_files.h"
#include "workflow/stamp.h"
#include "workflow/target.h"
#include "workflow/target_export.h"
#include "workflow/tool_internals.h"

#include <chrono>
#include <optional>
#include <filesystem>
#include <exception>
#include <utility>

namespace arvelin::workflow {

std::string defaultDsnPath() { return db::defaultDsnPath(); }

std::string defaultOutputFolder() {
#ifdef _WIN32
    return "c:\\temp\\";
#else
    return "/tmp/";
#endif
}

Message checkOutputFolder(const std::string& folder) {
    // UTF-8 both ways, as the tool holds its text.
    std::filesystem::path path(std::u8string(folder.begin(), folder.end()));
    // Without its separator: "a-file/" would be "missing" rather than "no folder".
    if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path.root_path())
        path = path.parent_path();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    std::string cause;
    if (!std::filesystem::exists(status))
        cause = "it does not exist";
    else if (!std::filesystem::is_directory(status))
        cause = "it is not a folder";
    else
        try {
            // A temporary file beside startstop.txt, made and discarded as
            // every write of the tool makes and renames one.
            const files::AtomicFile probe(folder + kRunTimesFile);
        } catch (const std::exception& e) {
            cause = e.what();
        }
    if (cause.empty()) return {};
    return {"The output folder " + folder + " cannot take the result files: " + cause + ".", {}, false};
}

void prepareOutputFolder(const std::string& folder) {
    files::failWritesPastTheFileSizeLimit();
    // Left by a run that was killed while it wrote one of these files.
    files::removeStaleTemporaryFiles(folder, {kRunTimesFile, kRunGridFile, kDownFile, kTargetFile});
}

// What the tool holds of the database: the session and the key channels as
// start-up left them.
struct Tool::Database {
    explicit Database(std::string dsnPath) : session(std::move(dsnPath)) {}
    ~Database() { endSecondOpening(); }
    db::Session session;
    KeyChannels keyChannels;
    // Start-up opens the second key query on a thread of its own while the
    // check opens the first one.
    std::unique_ptr<base::BackgroundTask> secondOpening;

    // Waits for the second key query's opening; with `stopFirst`, a tool
    // that is ending, it is stopped first rather than waited for (the
    // session then is stopped for good).
    void endSecondOpening(bool stopFirst = true) noexcept {
        if (!secondOpening) return;
        if (stopFirst && !secondOpening->done()) session.stop();
        try {
            secondOpening->join();
        } catch (...) {
            // openKeyQuery keeps every failure in keyChannels.
        }
        secondOpening.reset();
    }
};

db::Session& ToolInternals::session(Tool& tool) { return tool.database_->session; }

Tool::Tool(std::string dsnPath, std::string outputFolder, TextFormats formats)
    : outputFolder_(std::move(outputFolder)),
      formats_(std::move(formats)),
      database_(std::make_unique<Database>(std::move(dsnPath))),
      stamp_([this] { return stampAt(std::chrono::system_clock::now(), formats_); }) {}

Tool::~Tool() = default;

void Tool::applyFormats() const {
    // The value readers take the formats in force when they start.
    db::processFormats() = formats_;
}

void Tool::stop() { database_->session.stop(); }
bool Tool::stopped() const { return database_->session.stopped(); }

void Tool::closeSession() noexcept {
    // Not while the second key query is still being opened on its thread.
    database_->endSecondOpening();
    try {
        database_->session.CloseSession();
    } catch (...) {
    }
}

void Tool::setButtons(FrontEnd& front, Buttons buttons) {
    buttons_ = buttons;
    front.setButtons(buttons_);
}

void Tool::dropLists() {
    EverKeys_.clear();
    ErdkKeys_.clear();
}

// --- start-up ---------------------------------------------------------------

void Tool::startUp(FrontEnd& front) {
    front.showWaiting(false);
    for (Label l : {Label::Start, Label::Stop, Label::FirstCount, Label::SecondCount}) front.setLabel(l, {});
    front.changeGrid([this] {
        grid_.setTitle(1, "VKONTO");
        grid_.setTitle(0, "NR");
    });
    applyFormats();
    DBok_ = false;
    setButtons(front, {});
    StartStamp_.clear();
    StopStamp_.clear();
    EverCount_ = 1;
    ErdkCount_ = 1;
    if (!DBexists(front)) return;

    openKeyQueries(front);
    if (stopped()) return;
    setButtons(front, {.quit = true, .check = true});
    DiffCount_ = 0;
    A5000leer(front);
}

bool Tool::DBexists(FrontEnd& front) {
    // The second key query is opened beside the check, which opens the first
    // one and leaves it open for start-up: start-up waits for the slower of
    // the two queries rather than for the first one twice (a sorted or
    // grouped view is computed whole before its first row) and the second.
    Database& database = *database_;
    database.endSecondOpening(false);
    database.keyChannels = {};
    database.secondOpening = std::make_unique<base::BackgroundTask>(
        [&database] { openKeyQuery(database.session, database.keyChannels, db::ChannelId::SecondKeys); });
    std::optional<db::OdbcError> failure;
    bool ok = false;
    front.runOnDatabase([&] {
        failure = database.session.checkFirstQuery();
        ok = !failure;
    });
    DBok_ = ok;
    if (stopped()) return false;
    if (!ok) {
        closeSession();
        front.tell({"Database Access was not successful!", failure ? failure->detail() : std::string(), false});
        front.requestEnd();
        return false;
    }
    front.tell({"Database Access was successful! After OK, please, wait a moment, the program will show a "
                "reaction. Have a look to " +
                    outputFolder_ + " after processing...",
                {}});
    return !stopped();
}

void Tool::openKeyQueries(FrontEnd& front) {
    front.runOnDatabase([&] {
        Database& database = *database_;
        database.endSecondOpening(false);
        openKeyQuery(database.session, database.keyChannels, db::ChannelId::FirstKeys);
        database.keyChannels.fromStartUp = true;
    });
}

void Tool::A5000leer(FrontEnd& front) {
    dropLists();
    front.tell({"Data were initialized!", {}});
}

// --- "Check" ----------------------------------------------------------------

void Tool::check(FrontEnd& front) {
    setButtons(front, {});
    Datenlauf(front);
    if (stopped()) return;
    Buttons after = buttons_;
    after.quit = after.check = true;
    setButtons(front, after);
}

void Tool::Datenlauf(FrontEnd& front) {
    front.showWaiting(true);
    // One reading of the clock for the label and the run-times file.
    StartStamp_ = NowStamp();
    front.setLabel(Label::Start, StartStamp_);
    // The stop time of an earlier run must not stand under this run's start;
    // a run that fails leaves it empty.
    front.setLabel(Label::Stop, {});
    front.setLabel(Label::FirstCount, {});
    front.setLabel(Label::SecondCount, {});
    DiffCount_ = 0;
    progress_.reset(Step::ReadingKeys);
    front.showProgress(&progress_);

    // Passes the list sizes on to the labels as soon as they are known.
    class Counting : public Host {
    public:
        Counting(Tool& tool, FrontEnd& front) : tool_(tool), front_(front) {}
        void runLong(const std::function<void()>& work) override { front_.runLong(work); }
        void runOnDatabase(const std::function<void()>& work) override { front_.runOnDatabase(work); }
        void listsCounted(std::int64_t first, std::int64_t second) override {
            tool_.EverCount_ = first;
            tool_.ErdkCount_ = second;
            front_.setLabel(Label::FirstCount, "V1:" + std::to_string(first));
            front_.setLabel(Label::SecondCount, "V2:" + std::to_string(second));
        }

    private:
        Tool& tool_;
        FrontEnd& front_;
    } counting(*this, front);
    RunOutcome run = runDifference(database_->session, database_->keyChannels, EverKeys_, ErdkKeys_, progress_,
                                   counting);

    using End = RunOutcome::End;
    // The grid's views need memory of their own for the rows; where it is
    // not there, the lists go as if they had not fit.
    if (run.end == End::Done && !front.roomFor(ResultGrid::kDesignedRows + run.differences.size())) {
        run.end = End::OutOfMemory;
        run.failure = listsDoNotFit(EverKeys_.size(), ErdkKeys_.size());
        run.differences.clear();
        dropLists();
    }
    switch (run.end) {
    case End::Stopped:
        // The tool ends; this run leaves nothing behind.
        front.showProgress(nullptr);
        return;
    case End::EmptyTable:
        // Nothing to compare: the tool ends, writing nothing.
        setButtons(front, {});
        front.showProgress(nullptr);
        front.tell({"One data table is empty!", std::move(run.detail), false});
        front.requestEnd();
        return;
    case End::ReadFailed:
    case End::CompareFailed:
    case End::OutOfMemory: {
        // The last result (grid rows, run files) stays as it was.
        front.showProgress(nullptr);
        front.showWaiting(false);
        std::string text = run.end == End::ReadFailed      ? "The key lists could not be read: " + run.failure
                           : run.end == End::CompareFailed ? "The key lists could not be compared: " + run.failure
                                                           : std::move(run.failure);
        front.tell({std::move(text), std::move(run.detail), false});
        return;
    }
    case End::Done: break;
    }
    // The grid's earlier rows make way for this run's.
    DiffCount_ = static_cast<std::int64_t>(run.differences.size());
    front.changeGrid([&] { grid_.takeDifferences(std::move(run.differences)); });
    front.showProgress(nullptr);
    front.showWaiting(false);
    front.setLabel(Label::Stop, NowStamp());
    front.tell({"Data successfully analized!", {}});
    // The run is finished: its files are written even when the tool was told
    // to end while the message was open (an end signal stops every write, but
    // none runs at this point).
    if (files::writingStopped()) files::resumeWriting();
    VorzeitigesAus(front);
    // "Target" needs two keys in each list.
    setButtons(front, {.quit = true, .check = true, .down = true, .target = EverCount_ > 1 && ErdkCount_ > 1});
}

void Tool::VorzeitigesAus(FrontEnd& front) {
    StopStamp_ = NowStamp();
    std::vector<std::string> failures;
    front.runLong([&] { failures = writeRunFiles(outputFolder_, StartStamp_, StopStamp_, ResultGridSource(grid_)); });
    closeSession();
    // Only the files that failed are named; the others were written.
    if (failures.empty()) return;
    Message message{failures.size() > 1 ? "These result files of this run could not be written:\n"
                                        : "This result file of this run could not be written:\n",
                    {},
                    false};
    for (std::size_t i = 0; i < failures.size(); ++i) message.text += (i > 0 ? "\n" : "") + failures[i];
    front.tell(message);
}

Message Tool::whyNoTarget() const {
    if (buttons_.target || !buttons_.down) return {};
    const bool first = EverCount_ <= 1;
    const std::string which = first ? "the first list holds V1:" + std::to_string(EverCount_)
                                    : "the second list holds V2:" + std::to_string(ErdkCount_);
    return {"\"Target\" needs at least two keys in each list, and " + which +
                ". Nothing was stored: DIFF_VKONTO was left as it was.",
            {},
            false};
}

// --- "Down" -----------------------------------------------------------------

void Tool::down(FrontEnd& front) {
    setButtons(front, {});
    front.setLabel(Label::Start, {});
    front.setLabel(Label::Stop, {});
    Message message;
    try {
        const std::string path = outputFolder_ + kDownFile;
        front.runLong([&] { files::SaveStringGridToFile(ResultGridSource(grid_), path); });
        message.text = "Data-Download successful. Have a look to " + outputFolder_ + "  .";
    } catch (const std::exception& e) {
        message = {"Data-Download not successful.", e.what(), false};
    }
    front.tell(message);
    if (message.ok) {
        closeSession();
        front.requestEnd();
    }
    if (stopped()) return;
    setButtons(front, {.quit = true, .check = true});
}

// --- "Quit" -----------------------------------------------------------------

void Tool::quit(FrontEnd& front) {
    if (front.ask("Quit:", "Do you want to quit?")) {
        closeSession();
        front.requestEnd();
    }
    // Whatever the answer, every button can be clicked afterwards.
    setButtons(front, {.quit = true, .check = true, .down = true, .target = true});
}

// --- "Target" ---------------------------------------------------------------

void Tool::target(FrontEnd& front) {
    const std::int64_t toStore = DiffCount_;
    // Whatever the answer, this ends with the session closed: a later run
    // opens the key queries anew.
    database_->keyChannels.fromStartUp = false;
    setButtons(front, {});
    if (front.ask("Show Target:", "Do you want to show Target Data?")) {
        front.showWaiting(true);
        if (toStore > 0) showTargetData(front);
        database_->session.closeChannel(db::ChannelId::Target);
        front.showWaiting(false);
    }
    // The keys were committed or undone: closing has nothing of this click
    // left to lose, so a failure here is not news to the user.
    closeSession();
    if (stopped()) return;
    setButtons(front, {.quit = true, .check = true, .target = true});
}

void Tool::showTargetData(FrontEnd& front) {
    targetRows_.reset();
    applyFormats();
    progress_.reset(Step::StoringKeys);
    front.showProgress(&progress_);
    workflow::TargetOutcome fetched =
        fetchTarget(database_->session, static_cast<std::size_t>(DiffCount_),
                    [&](std::size_t row) { return grid_.key(row); }, progress_, front);
    // Where memory runs short, the key lists of the last run go first:
    // nothing reads them again before the next run reads them anew.
    if (fetched.storingOutOfMemory || fetched.rowsReadOutOfMemory) dropLists();
    if (fetched.table) targetRows_.emplace(std::move(*fetched.table));
    fetched.table.reset();
    // The front end needs memory of its own to show the rows; where it is
    // not there, the rows go as if they had not fit.
    if (targetRows_ && !front.roomFor(targetRows_->rowCount())) {
        dropLists();
        if (!front.roomFor(targetRows_->rowCount())) {
            fetched.rowsReadOutOfMemory = targetRows_->rowCount();
            front.runLong([&] { targetRows_.reset(); });
        }
    }
    front.showProgress(nullptr);
    if (fetched.stopped || stopped()) return;
    front.showWaiting(false);
    if (const TargetReport report = describe(fetched); !report.text.empty()) {
        std::string text = report.text;
        if (const std::string shown = front.whatIsShown(report.rowsOf); !shown.empty()) text += " " + shown;
        front.tell({std::move(text), report.detail, false});
    }
    // Not even an empty window could be shown: the message has said why.
    if (!targetRows_ && !front.roomFor(0)) return;
    front.showTarget(targetRows());
    // Freeing a million rows takes a while; the front end keeps answering.
    front.runLong([&] { targetRows_.reset(); });
}

Message exportTargetData(const std::string& folder, const TargetRows* rows, const std::vector<std::size_t>& columns,
                         std::atomic<std::int64_t>* rowsWritten) {
    try {
        writeTargetData(rows ? &ToolInternals::table(*rows) : nullptr, columns, folder + kTargetFile, rowsWritten);
    } catch (const std::exception& e) {
        return {"Data-Download not successful.", e.what(), false};
    }
    return {"Data-Download successful. Have a look to " + folder + kTargetFile + "  .", {}};
}

Message Tool::exportTarget(Host& host, std::vector<std::size_t> columns, std::atomic<std::int64_t>* rowsWritten) const {
    if (columns.empty() && targetRows_)
        for (std::size_t c = 0; c < targetRows_->columnCount(); ++c) columns.push_back(c);
    Message message;
    host.runLong([&] { message = exportTargetData(outputFolder_, targetRows(), columns, rowsWritten); });
    return message;
}

}  // namespace arvelin::workflow
