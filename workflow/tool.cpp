#include "workflow/tool.h"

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

#include <chrono>
#include <exception>
#include <utility>

namespace arvelin::workflow {

namespace {

db::TextFormats toDb(const TextFormats& f) {
    db::TextFormats d;
    d.decimalSeparator = f.decimalSeparator;
    d.thousandSeparator = f.thousandSeparator;
    d.dateSeparator = f.dateSeparator;
    d.timeSeparator = f.timeSeparator;
    d.currencyDecimals = f.currencyDecimals;
    d.shortDateFormat = f.shortDateFormat;
    d.shortTimeFormat = f.shortTimeFormat;
    d.longTimeFormat = f.longTimeFormat;
    return d;
}

}  // namespace

TextFormats germanStyleFormats() {
    const db::TextFormats d = db::germanStyleFormats();
    TextFormats f;
    f.decimalSeparator = d.decimalSeparator;
    f.thousandSeparator = d.thousandSeparator;
    f.dateSeparator = d.dateSeparator;
    f.timeSeparator = d.timeSeparator;
    f.currencyDecimals = d.currencyDecimals;
    f.shortDateFormat = d.shortDateFormat;
    f.shortTimeFormat = d.shortTimeFormat;
    f.longTimeFormat = d.longTimeFormat;
    return f;
}

std::string defaultDsnPath() { return db::defaultDsnPath(); }

std::string defaultOutputFolder() {
#ifdef _WIN32
    return "c:\\temp\\";
#else
    return "/tmp/";
#endif
}

void prepareOutputFolder(const std::string& folder) {
    files::failWritesPastTheFileSizeLimit();
    // Left by a run that was killed while it wrote one of these files.
    files::removeStaleTemporaryFiles(folder, {kRunTimesFile, kRunGridFile, kDownFile, kTargetFile});
}

// What the tool holds of the database: the session, the key channels as
// start-up left them, and the last "Target".
struct Tool::Database {
    explicit Database(std::string dsnPath) : session(std::move(dsnPath)) {}
    db::Session session;
    KeyChannels keyChannels;
    std::optional<workflow::TargetOutcome> target;
};

Tool::Tool(std::string dsnPath, std::string outputFolder, TextFormats formats)
    : outputFolder_(std::move(outputFolder)),
      formats_(std::move(formats)),
      database_(std::make_unique<Database>(std::move(dsnPath))),
      stamp_([this] { return stampAt(std::chrono::system_clock::now(), toDb(formats_)); }) {}

Tool::~Tool() = default;

db::Session& Tool::session() { return database_->session; }

void Tool::applyFormats() const {
    // The value readers take the formats in force when they start.
    db::processFormats() = toDb(formats_);
}

void Tool::stop() { database_->session.stop(); }
bool Tool::stopped() const { return database_->session.stopped(); }

void Tool::closeSession() noexcept {
    try {
        database_->session.CloseSession();
    } catch (...) {
    }
}

StartUpOutcome Tool::DBexists(Host& host) {
    applyFormats();
    DBok = false;
    StartStamp.clear();
    StopStamp.clear();
    EverCount = 1;
    ErdkCount = 1;
    StartUpOutcome outcome;
    bool ok = false;
    host.runOnDatabase([&] { ok = database_->session.DBexists(); });
    DBok = ok;
    outcome.ok = ok;
    if (stopped()) {
        outcome.stopped = true;
        return outcome;
    }
    if (!ok) {
        const auto& err = database_->session.lastError();
        outcome.message.detail = err ? err->detail() : std::string();
        closeSession();
        outcome.message.text = "Database Access was not successful!";
        return outcome;
    }
    outcome.message.text =
        "Database Access was successful! After OK, please, wait a moment, the program will show a reaction. Have a "
        "look to " +
        outputFolder_ + " after processing...";
    return outcome;
}

void Tool::openKeyQueries(Host& host) {
    host.runOnDatabase([&] { workflow::openKeyQueries(database_->session, database_->keyChannels); });
    DiffCount = 0;
}

Message Tool::A5000leer() {
    dropLists();
    return {"Data were initialized!", {}};
}

void Tool::dropLists() {
    EverKeys.clear();
    ErdkKeys.clear();
}

CheckOutcome Tool::Datenlauf(Progress& progress, Host& host) {
    DiffCount = 0;
    // Passes the list sizes on to the caller's host as soon as they are known.
    class Counting : public Host {
    public:
        Counting(Tool& tool, Host& outer) : tool_(tool), outer_(outer) {}
        void runLong(const std::function<void()>& work) override { outer_.runLong(work); }
        void runOnDatabase(const std::function<void()>& work) override { outer_.runOnDatabase(work); }
        void listsCounted(std::int64_t first, std::int64_t second) override {
            tool_.EverCount = first;
            tool_.ErdkCount = second;
            outer_.listsCounted(first, second);
        }

    private:
        Tool& tool_;
        Host& outer_;
    } counting(*this, host);
    RunOutcome run = runDifference(database_->session, database_->keyChannels, EverKeys, ErdkKeys, progress, counting);

    CheckOutcome outcome;
    outcome.firstCount = run.firstCount;
    outcome.secondCount = run.secondCount;
    outcome.message.detail = std::move(run.detail);
    using End = RunOutcome::End;
    switch (run.end) {
    case End::Stopped: outcome.end = CheckOutcome::End::Stopped; break;
    case End::EmptyTable:
        outcome.end = CheckOutcome::End::EmptyTable;
        outcome.message.text = "One data table is empty!";
        break;
    case End::ReadFailed:
        outcome.end = CheckOutcome::End::Failed;
        outcome.message.text = "The key lists could not be read: " + run.failure;
        break;
    case End::CompareFailed:
        outcome.end = CheckOutcome::End::Failed;
        outcome.message.text = "The key lists could not be compared: " + run.failure;
        break;
    case End::OutOfMemory:
        outcome.end = CheckOutcome::End::OutOfMemory;
        outcome.message.text = std::move(run.failure);   // the whole message
        break;
    case End::Done:
        outcome.end = CheckOutcome::End::Done;
        outcome.message.text = "Data successfully analized!";
        outcome.differences = std::move(run.differences);
        break;
    }
    return outcome;
}

Message Tool::dropListsForLackOfMemory() {
    Message message{listsDoNotFit(EverKeys.size(), ErdkKeys.size()), {}};
    dropLists();
    return message;
}

void Tool::takeDifferences(compare::KeyList&& differences) {
    DiffCount = static_cast<std::int64_t>(differences.size());
    grid_.takeDifferences(std::move(differences));
}

Message Tool::VorzeitigesAus(Host& host) {
    StopStamp = NowStamp();
    std::vector<std::string> failures;
    host.runLong([&] { failures = writeRunFiles(outputFolder_, StartStamp, StopStamp, ResultGridSource(grid_)); });
    closeSession();
    // Only the files that failed are named; the others were written.
    Message message;
    if (failures.empty()) return message;
    message.text = failures.size() > 1 ? "These result files of this run could not be written:\n"
                                       : "This result file of this run could not be written:\n";
    for (std::size_t i = 0; i < failures.size(); ++i) message.text += (i > 0 ? "\n" : "") + failures[i];
    return message;
}

Tool::DownOutcome Tool::Down(Host& host) {
    DownOutcome outcome;
    try {
        const std::string path = outputFolder_ + kDownFile;
        host.runLong([&] { files::SaveStringGridToFile(ResultGridSource(grid_), path); });
        outcome.ok = true;
    } catch (const std::exception& e) {
        outcome.message = {"Data-Download not successful.", e.what()};
        return outcome;
    }
    outcome.message.text = "Data-Download successful. Have a look to " + outputFolder_ + "  .";
    closeSession();
    return outcome;
}

void Tool::forgetStartUpChannels() { database_->keyChannels.fromStartUp = false; }

TargetShown Tool::Target(Progress& progress, Host& host) {
    forgetStartUpChannels();
    database_->target.reset();
    targetRows_.reset();
    TargetShown outcome;
    if (DiffCount <= 0) return outcome;
    applyFormats();
    workflow::TargetOutcome fetched = fetchTarget(
        database_->session, static_cast<std::size_t>(DiffCount), [&](std::size_t row) { return grid_.key(row); },
        progress, host);
    outcome.stopped = fetched.stopped;
    // Where memory runs short, the key lists of the last run go first:
    // nothing reads them again before the next run reads them anew.
    if (fetched.storingOutOfMemory || fetched.rowsReadOutOfMemory) {
        dropLists();
        outcome.listsDropped = true;
    }
    if (fetched.table) targetRows_.emplace(std::move(*fetched.table));
    fetched.table.reset();
    database_->target = std::move(fetched);
    return outcome;
}

Message Tool::targetMessage() const {
    if (!database_->target) return {};
    const TargetReport report = describe(*database_->target);
    return {report.text, report.detail};
}

void Tool::targetRowsDoNotFit(Host& host) {
    if (database_->target) database_->target->rowsReadOutOfMemory = targetRows_ ? targetRows_->rowCount() : 0;
    dropTarget(host);
}

void Tool::closeTargetChannel() noexcept { database_->session.closeChannel(db::ChannelId::Target); }

void Tool::dropTarget(Host& host) {
    host.runLong([&] { targetRows_.reset(); });
}

Message exportTargetData(const std::string& folder, const TargetRows* rows, const std::vector<std::size_t>& columns,
                         std::atomic<std::int64_t>* rowsWritten) {
    try {
        writeTargetData(rows ? &rows->table() : nullptr, columns, folder + kTargetFile, rowsWritten);
    } catch (const std::exception& e) {
        return {"Data-Download not successful.", e.what()};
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
