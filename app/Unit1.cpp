#include "app/Unit1.h"

#include "app/Unit2.h"
#include "app/busy.h"
#include "app/controls.h"
#include "db/diff_table.h"
#include "db/result_table.h"
#include "db/text_formats.h"
#include "files/grid_text_file.h"
#include "files/run_times_file.h"

#include <QCloseEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>

#include <thread>
#include <utility>

namespace arvelin::app {

namespace {

using compare::kFirstQuery;
using compare::kSecondQuery;

std::string toPath(const QString& folder, const char* name) {
    return (folder + QLatin1String(name)).toStdString();
}

QString thousands(std::int64_t n) {
    return QLocale(QLocale::German).toString(static_cast<qlonglong>(n));
}

// The driver's or the loader's own words for a failure, for a message's detail.
QString detailOf(const std::exception& e) {
    if (const auto* odbc = dynamic_cast<const db::OdbcError*>(&e)) return QString::fromStdString(odbc->detail());
    if (const auto* load = dynamic_cast<const compare::LoadError*>(&e)) return QString::fromStdString(load->detail());
    return {};
}

}  // namespace

TForm1::TForm1(Prompts& prompts, QString outputFolder, std::string dsnPath, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      prompts_(prompts),
      outputFolder_(std::move(outputFolder)),
      session_(std::move(dsnPath)),
      model_(grid_),
      stamp_([] { return db::NowStamp(); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("MS Access - Arvelin"));
    setFixedSize(289, 406);
    // The controls are placed in pixels for a font of about 11 pixels; a
    // larger default font would push captions past the window's edge.
    QFont f = font();
    if (QFontInfo(f).pixelSize() > 11) {
        f.setPixelSize(11);
        setFont(f);
    }

    ButtonQuit = makeButton(this, "ButtonQuit", QStringLiteral("Quit"), 205, 376, 75, 25);

    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(88, 88, 192, 272);
    StringGrid1->setModel(&model_);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->horizontalHeader()->setDefaultSectionSize(78);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(StringGrid1->fontMetrics().height() + 8);
    StringGrid1->setTextElideMode(Qt::ElideNone);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setShowGrid(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setTabKeyNavigation(false);

    ButtonCheck = makeButton(this, "ButtonCheck", QStringLiteral("Check"), 8, 88, 75, 25);
    ButtonDown1 = makeButton(this, "ButtonDown1", QStringLiteral("Down"), 152, 376, 40, 25);

    Panel1 = makeLine(this, -8, 368, 396);

    ButtonSol1 = makeButton(this, "ButtonSol1", QStringLiteral("Target"), 240, 16, 40, 25);

    LabelStartL = makeLabel(this, "LabelStartL", QStringLiteral("Start:"), 8, 8, 27, 15);
    LabelStart = makeLabel(this, "LabelStart", QStringLiteral("LabelStart"), 49, 8, 52, 15);
    LabelStopL = makeLabel(this, "LabelStopL", QStringLiteral("Stop:"), 8, 32, 27, 15);
    LabelStop = makeLabel(this, "LabelStop", QStringLiteral("LabelStop"), 48, 32, 52, 15);
    Label1 = makeLabel(this, "Label1", QStringLiteral("Diff EVER_FKKVPK_BUT000  to  ERDK"), 88, 64, 189, 15);
    LabelVS1 = makeLabel(this, "LabelVS1", QStringLiteral("LabelVS1"), 11, 291, 47, 15);
    LabelVS2 = makeLabel(this, "LabelVS2", QStringLiteral("LabelVS2"), 11, 312, 47, 15);
    LabelWait = makeWaitLabel(this, 8, 376);
    setTextColour(LabelVS1, Qt::gray);
    setTextColour(LabelVS2, Qt::gray);
    for (QLabel* l : {LabelStartL, LabelStopL, Label1}) l->adjustSize();
    // The title above the grid must end inside the window, whatever the font.
    fitCaption(Label1, width() - Label1->x());
    Label1->adjustSize();

    // The free space between "Check" and the list sizes shows a run's progress.
    LabelProgress = makeLabel(this, "LabelProgress", QString(), 8, 120, 76, 160);
    LabelProgress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColour(LabelProgress, Qt::darkGray);
    QFont small = LabelProgress->font();
    small.setPixelSize(std::max(8, QFontInfo(small).pixelSize() - 1));
    LabelProgress->setFont(small);
    LabelProgress->hide();

    setTabOrder(ButtonQuit, StringGrid1);
    setTabOrder(StringGrid1, ButtonCheck);
    setTabOrder(ButtonCheck, ButtonDown1);
    setTabOrder(ButtonDown1, ButtonSol1);

    connect(ButtonQuit, &QPushButton::clicked, this, &TForm1::ButtonQuitClick);
    connect(ButtonCheck, &QPushButton::clicked, this, &TForm1::ButtonCheckClick);
    connect(ButtonDown1, &QPushButton::clicked, this, &TForm1::ButtonDown1Click);
    connect(ButtonSol1, &QPushButton::clicked, this, &TForm1::ButtonSol1Click);

    // The target data window exists, hidden, from the start.
    form2_ = new TForm2(prompts_, outputFolder_, this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Runs once the window is on screen, inside the event loop.
    QTimer::singleShot(0, this, &TForm1::FormShow);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The window has no close button; a close from the window system while
    // work runs would pull the window away under it.
    if (busy_) {
        event->ignore();
        return;
    }
    closeSessionQuietly();
    event->accept();
}

void TForm1::setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
    label->repaint();
}

void TForm1::setButtons(bool quit, bool check, bool down, bool target) {
    ButtonQuit->setEnabled(quit);
    ButtonCheck->setEnabled(check);
    ButtonDown1->setEnabled(down);
    ButtonSol1->setEnabled(target);
}

void TForm1::requestEnd() {
    endRequested_ = true;
    emit applicationEndRequested();
}

void TForm1::closeSessionQuietly() {
    try {
        session_.CloseSession();
    } catch (...) {
    }
}

QString TForm1::failureDetail() const {
    const auto& err = session_.lastError();
    return err ? QString::fromStdString(err->detail()) : QString();
}

void TForm1::DBexists() {
    bool ok = false;
    busy_ = true;
    runBusy([&] { ok = session_.DBexists(); });
    busy_ = false;
    DBok = ok;
}

void TForm1::A5000leer() {
    EverKeys.clear();
    ErdkKeys.clear();
    prompts_.message(QStringLiteral("Data were initialized!"));
}

void TForm1::FormShow() {
    LabelWait->hide();
    for (QLabel* l : {LabelStart, LabelStop, LabelVS1, LabelVS2}) setCaption(l, QString());
    grid_.setTitle(1, "VKONTO");
    grid_.setTitle(0, "NR");
    model_.titlesChanged();
    db::processFormats() = db::germanStyleFormats();
    DBok = false;
    setButtons(false, false, false, false);
    StartStamp.clear();
    StopStamp.clear();
    EverCount = 1;
    ErdkCount = 1;

    DBexists();
    if (!DBok) {
        const QString detail = failureDetail();
        closeSessionQuietly();
        prompts_.message(QStringLiteral("Database Access was not successful!"), detail);
        requestEnd();
        return;
    }
    prompts_.message(QStringLiteral("Database Access was successful! After OK, please, wait a moment, the "
                                    "program will show a reaction. Have a look to ") +
                     outputFolder_ + QStringLiteral(" after processing..."));

    // A key query that cannot be opened here is no reason to stop: the first
    // run finds that channel without rows and says so.
    busy_ = true;
    // Both queries run at once, each on its own connection.
    runBusy([&] {
        auto open = [&](db::ChannelId n, const char* sql) {
            QString& failure = startUpFailure_[static_cast<std::size_t>(n) - 1];
            failure.clear();
            try {
                session_.OpenChannel(n, sql);
            } catch (const std::exception& e) {
                failure = detailOf(e);
                if (failure.isEmpty()) failure = QString::fromStdString(e.what());
            }
        };
        std::thread second(open, db::ChannelId::SecondKeys, kSecondQuery);
        open(db::ChannelId::FirstKeys, kFirstQuery);
        second.join();
    });
    busy_ = false;
    keyChannelsFromStartUp_ = true;

    ButtonQuit->setEnabled(true);
    ButtonQuit->repaint();
    ButtonCheck->setEnabled(true);
    ButtonCheck->repaint();
    DiffCount = 0;
    A5000leer();
}

void TForm1::ButtonQuitClick() {
    if (prompts_.question(QStringLiteral("Quit:"), QStringLiteral("Do you want to quit?"))) {
        closeSessionQuietly();
        requestEnd();
    }
    setButtons(true, true, true, true);
    for (QPushButton* b : {ButtonQuit, ButtonDown1, ButtonCheck, ButtonSol1}) b->repaint();
}

void TForm1::showProgress() {
    QString text = QString::fromLatin1(phase_.load());
    text += QStringLiteral("\n1: ") + thousands(progress_.firstLoaded.load());
    text += QStringLiteral("\n2: ") + thousands(progress_.secondLoaded.load());
    if (progress_.compared.load() > 0) {
        text += QStringLiteral("\nCompared:\n") + thousands(progress_.compared.load());
        text += QStringLiteral("\nMissing:\n") + thousands(progress_.differences.load());
    }
    LabelProgress->setText(text);
}

void TForm1::ButtonCheckClick() {
    setButtons(false, false, false, false);
    busy_ = true;
    Datenlauf();
    busy_ = false;
    ButtonQuit->setEnabled(true);
    ButtonCheck->setEnabled(true);
}

void TForm1::fillGrid(const compare::KeyList& differences) {
    // Batches: the view updates a few times, not once per difference, and
    // each batch (the grid's row header grows with it) stays short enough
    // for the window to answer between them.
    constexpr std::size_t kBatch = 100000;
    for (std::size_t from = 0; from < differences.size(); from += kBatch) {
        model_.appendDifferences(differences, from, std::min(differences.size(), from + kBatch));
        QCoreApplication::processEvents();
    }
}

void TForm1::Datenlauf() {
    LabelWait->show();
    LabelWait->repaint();
    setCaption(LabelStart, QString::fromStdString(stamp_()));
    // The stop time of an earlier run must not stand under this run's start;
    // a run that fails leaves it empty.
    setCaption(LabelStop, QString());
    setCaption(LabelVS1, QString());
    setCaption(LabelVS2, QString());
    StartStamp = stamp_();
    DiffCount = 0;
    progress_.reset();
    phase_ = "Reading...";
    showProgress();
    LabelProgress->show();
    QCoreApplication::processEvents();

    // Nothing to compare: the tool ends, writing nothing.
    const auto emptyTable = [&](const QString& detail) {
        EverKeys.clear();
        ErdkKeys.clear();
        setButtons(false, false, false, false);
        closeSessionQuietly();
        LabelProgress->hide();
        prompts_.message(QStringLiteral("One data table is empty!"), detail);
        requestEnd();
    };
    // The first run reads the channels start-up opened: one that start-up
    // could not open, or whose query has no row, has nothing to read.
    if (std::exchange(keyChannelsFromStartUp_, false)) {
        QStringList causes;
        bool empty = false;
        for (db::ChannelId n : {db::ChannelId::FirstKeys, db::ChannelId::SecondKeys}) {
            if (session_.channel(n).hasRows()) continue;
            empty = true;
            const QString& cause = startUpFailure_[static_cast<std::size_t>(n) - 1];
            if (!cause.isEmpty()) causes << cause;
        }
        if (empty) {
            emptyTable(causes.join(QLatin1Char('\n')));
            return;
        }
    }

    // A run that stops early drops its lists and leaves the last result
    // (grid rows, run files) as it was.
    const auto giveUp = [&](const QString& text, const QString& detail) {
        EverKeys.clear();
        ErdkKeys.clear();
        closeSessionQuietly();
        LabelProgress->hide();
        LabelWait->hide();
        prompts_.message(text, detail);
    };
    try {
        runBusy([&] { compare::loadBothLists(session_, EverKeys, ErdkKeys, progress_); }, [&] { showProgress(); });
    } catch (const std::exception& e) {
        giveUp(QStringLiteral("The key lists could not be read: ") + QString::fromStdString(e.what()), detailOf(e));
        return;
    }

    if (EverKeys.empty() || ErdkKeys.empty()) {
        emptyTable({});
        return;
    }
    closeSessionQuietly();

    EverCount = compare::CountKeys(EverKeys);
    ErdkCount = compare::CountKeys(ErdkKeys);
    QCoreApplication::processEvents();
    setCaption(LabelVS1, QStringLiteral("V1:") + QString::number(EverCount));
    setCaption(LabelVS2, QStringLiteral("V2:") + QString::number(ErdkCount));

    compare::KeyList differences;
    phase_ = "Comparing...";
    try {
        runBusy([&] { compare::findDifferences(EverKeys, ErdkKeys, differences, progress_); },
                [&] { showProgress(); });
    } catch (const std::exception& e) {
        giveUp(QStringLiteral("The key lists could not be compared: ") + QString::fromStdString(e.what()), {});
        return;
    }
    // A new run starts from the grid as it was after start-up.
    model_.resetRows();
    fillGrid(differences);
    DiffCount = static_cast<std::int64_t>(differences.size());
    LabelProgress->hide();

    LabelWait->hide();
    setCaption(LabelStop, QString::fromStdString(stamp_()));
    prompts_.message(QStringLiteral("Data successfully analized!"));
    // Only the files that failed are named; the others were written.
    const QString unwritten = VorzeitigesAus();
    if (!unwritten.isEmpty())
        prompts_.message((unwritten.contains(QLatin1Char('\n'))
                              ? QStringLiteral("These result files of this run could not be written:\n")
                              : QStringLiteral("This result file of this run could not be written:\n")) +
                         unwritten);

    ButtonQuit->setEnabled(true);
    ButtonCheck->setEnabled(true);
    ButtonDown1->setEnabled(true);
    ButtonSol1->setEnabled(EverCount > 1 && ErdkCount > 1);
    ButtonSol1->repaint();
}

QString TForm1::VorzeitigesAus() {
    StopStamp = stamp_();
    QStringList failures;
    runBusy([&] {
        const std::pair<const char*, std::function<void(const std::string&)>> writes[] = {
            {"startstop.txt", [&](const std::string& p) { files::writeRunTimesFile(p, StartStamp, StopStamp); }},
            {"diff_vkonto1.txt", [&](const std::string& p) { files::SaveStringGridToFile(grid_, p); }},
        };
        for (const auto& [name, write] : writes) {
            const std::string path = toPath(outputFolder_, name);
            try {
                write(path);
            } catch (const std::exception& e) {
                // The cause names the file.
                failures << QString::fromStdString(e.what());
            }
        }
    });
    closeSessionQuietly();
    return failures.join(QLatin1Char('\n'));
}

void TForm1::ButtonDown1Click() {
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) {
        b->setEnabled(false);
        b->repaint();
    }
    LabelStart->setText(QString());
    LabelStop->setText(QString());
    LabelStart->repaint();
    LabelStop->repaint();

    QString failure;
    bool saved = false;
    busy_ = true;
    try {
        runBusy([&] { files::SaveStringGridToFile(grid_, toPath(outputFolder_, "diff_vkonto.txt")); });
        saved = true;
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    }
    busy_ = false;
    if (saved) {
        prompts_.message(QStringLiteral("Data-Download successful. Have a look to ") + outputFolder_ +
                         QStringLiteral("  ."));
        closeSessionQuietly();
        requestEnd();
    } else {
        prompts_.message(QStringLiteral("Data-Download not successful."), failure);
    }
    ButtonQuit->setEnabled(true);
    ButtonQuit->repaint();
    ButtonCheck->setEnabled(true);
    ButtonCheck->repaint();
}

void TForm1::ButtonSol1Click() {
    const std::int64_t toStore = DiffCount;
    // Whatever the answer, this ends with the session closed: a later run
    // opens the key queries anew.
    keyChannelsFromStartUp_ = false;
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) {
        b->setEnabled(false);
        b->repaint();
    }
    busy_ = true;
    if (prompts_.question(QStringLiteral("Show Target:"), QStringLiteral("Do you want to show Target Data?"))) {
        LabelWait->show();
        LabelWait->repaint();
        if (toStore > 0) {
            db::StoreOutcome stored;
            std::optional<db::ResultTable> table;
            std::optional<db::OdbcError> targetFailure;
            QStringList problems, details;
            progress_.reset();
            phase_ = "Storing...";
            showProgress();
            LabelProgress->show();
            runBusy(
                [&] {
                    // Key queries still open from start-up hold read locks on
                    // some engines; their rows are not needed here.
                    session_.endChannel(db::ChannelId::FirstKeys);
                    session_.endChannel(db::ChannelId::SecondKeys);
                    try {
                        stored = db::storeDifferenceKeys(session_, static_cast<std::size_t>(toStore),
                                                         [&](std::size_t row) { return grid_.key(row); });
                    } catch (const std::exception& e) {
                        stored.failure = db::OdbcError(e.what(), {});
                    }
                    phase_ = "Reading...";
                    try {
                        // The limit is meant for lock waits; reading the
                        // joined rows takes longer the more keys there are
                        // (about 150,000 rows a second from a local server).
                        // The keys are committed: the rows are read as the
                        // driver goes, not copied whole first.
                        session_.connect(db::ChannelId::Target);
                        session_.readWithoutTransaction(db::ChannelId::Target);
                        if (const unsigned limit = session_.targetStatementTimeout(); limit > 0)
                            session_.channel(db::ChannelId::Target).connection().setQueryTimeout(
                                limit + static_cast<unsigned>(toStore / 20000));
                        session_.OpenChannel(db::ChannelId::Target, db::kTargetQuery);
                        table = db::ResultTable::fetch(session_.channel(db::ChannelId::Target).statement(), &progress_.firstLoaded);
                    } catch (const db::OdbcError& e) {
                        targetFailure = e;
                    } catch (const std::exception& e) {
                        targetFailure = db::OdbcError(e.what(), {});
                    }
                    // The window shows the rows read; the driver's copy is let go.
                    session_.closeChannel(db::ChannelId::Target);
                },
                [&] { showProgress(); });
            LabelProgress->hide();
            if (const db::StoreReport report = db::describe(stored); !report.text.empty()) {
                problems << QString::fromStdString(report.text);
                details << QString::fromStdString(report.detail);
            }
            if (targetFailure) {
                if (!stored.failure && stored.rejected == 0)
                    problems << QStringLiteral("The difference keys are stored in DIFF_VKONTO.");
                problems << (db::isLockOrTimeout(targetFailure->diagnostics())
                                 ? QStringLiteral("The target data cannot be shown: the target query did not finish "
                                                  "in time; another session may hold a lock on its tables.")
                                 : QStringLiteral("The target data cannot be shown: the target query failed."));
                details << QString::fromStdString(targetFailure->detail());
            } else if (stored.failure) {
                // The query ran on the table as it was before this run.
                problems << QStringLiteral("The window shows that earlier content.");
            }
            LabelWait->hide();
            LabelWait->repaint();
            if (!problems.isEmpty()) prompts_.message(problems.join(QLatin1Char(' ')), details.join(QStringLiteral("\n\n")));
            form2_->setData(table ? &*table : nullptr);
            form2_->exec();
            form2_->setData(nullptr);
            // Freeing a million rows takes a while; the window keeps answering.
            runBusy([&] { table.reset(); });
        }
        session_.closeChannel(db::ChannelId::Target);
        LabelWait->hide();
        LabelWait->repaint();
    }
    // The keys were committed or undone above: closing has nothing of this
    // run left to lose, so a failure here is not news to the user.
    closeSessionQuietly();
    busy_ = false;
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonSol1}) {
        b->setEnabled(true);
        b->repaint();
    }
    ButtonDown1->setEnabled(false);
}

}  // namespace arvelin::app
