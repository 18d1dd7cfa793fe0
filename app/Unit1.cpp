#include "app/Unit1.h"

#include "app/Unit2.h"
#include "busy.h"
#include "controls.h"
#include "ending.h"
#include "view_rows.h"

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

#include <utility>

namespace arvelin::app {

namespace {

QString thousands(std::int64_t n) {
    return QLocale(QLocale::German).toString(static_cast<qlonglong>(n));
}

const char* stepCaption(workflow::Step step) {
    switch (step) {
    case workflow::Step::Comparing: return "Comparing...";
    case workflow::Step::StoringKeys: return "Storing...";
    case workflow::Step::ReadingKeys:
    case workflow::Step::ReadingTarget: break;
    }
    return "Reading...";
}

}  // namespace

// Runs the workflow's long steps with the window live and its progress shown.
class TForm1::WindowHost : public workflow::Host {
public:
    explicit WindowHost(TForm1& form) : form_(form) {}
    void runLong(const std::function<void()>& work) override {
        runBusy(work, [this] { form_.showProgress(); });
    }
    void runOnDatabase(const std::function<void()>& work) override {
        form_.waitOnDatabase(work, [this] { form_.showProgress(); });
    }
    void listsCounted(std::int64_t first, std::int64_t second) override {
        QCoreApplication::processEvents();
        form_.setCaption(form_.LabelVS1, QStringLiteral("V1:") + QString::number(first));
        form_.setCaption(form_.LabelVS2, QStringLiteral("V2:") + QString::number(second));
    }

private:
    TForm1& form_;
};

namespace {

// Runs short steps (a file, freeing memory) with the window live.
class QuietHost : public workflow::Host {
public:
    void runLong(const std::function<void()>& work) override { runBusy(work); }
};

// Runs a wait on the database with "Quit" enabled for stopping it.
class WaitingHost : public workflow::Host {
public:
    explicit WaitingHost(std::function<void(const std::function<void()>&)> wait) : wait_(std::move(wait)) {}
    void runLong(const std::function<void()>& work) override { wait_(work); }

private:
    std::function<void(const std::function<void()>&)> wait_;
};

}  // namespace

TForm1::TForm1(Prompts& prompts, QString outputFolder, std::string dsnPath, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      tool_(std::move(dsnPath), outputFolder.toStdString(), workflow::germanStyleFormats()),
      prompts_(prompts),
      outputFolder_(std::move(outputFolder)),
      model_(tool_.grid()) {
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
    makeControls();

    // Stopped work ends the tool once no handler is in the middle of it.
    endWhenIdle_ = new QTimer(this);
    endWhenIdle_->setInterval(20);
    connect(endWhenIdle_, &QTimer::timeout, this, [this] {
        if (busy_) return;
        endWhenIdle_->stop();
        requestEnd();
    });

    connect(ButtonQuit, &QPushButton::clicked, this, &TForm1::ButtonQuitClick);
    connect(ButtonCheck, &QPushButton::clicked, this, &TForm1::ButtonCheckClick);
    connect(ButtonDown1, &QPushButton::clicked, this, &TForm1::ButtonDown1Click);
    connect(ButtonSol1, &QPushButton::clicked, this, &TForm1::ButtonSol1Click);

    // The target data window exists, hidden, from the start.
    form2_ = new TForm2(prompts_, outputFolder_, this);
}

void TForm1::makeGrid() {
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
}

void TForm1::makeControls() {
    ButtonQuit = makeButton(this, "ButtonQuit", QStringLiteral("Quit"), 205, 376, 75, 25);
    makeGrid();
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
    // work runs would pull the window away under it. A wait on the database
    // may be stopped instead, and the tool ends once it has been.
    if (busy_) {
        if (waitingOnDatabase_) askToStop();
        event->ignore();
        return;
    }
    tool_.closeSession();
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

void TForm1::tell(const workflow::Message& message) {
    prompts_.message(QString::fromStdString(message.text), QString::fromStdString(message.detail));
}

void TForm1::waitOnDatabase(const std::function<void()>& work, const std::function<void()>& tick) {
    struct Waiting {
        TForm1& form;
        explicit Waiting(TForm1& f) : form(f) {
            form.waitingOnDatabase_ = true;
            form.ButtonQuit->setEnabled(!form.ending_);
            form.ButtonQuit->repaint();
        }
        ~Waiting() {
            form.waitingOnDatabase_ = false;
            form.ButtonQuit->setEnabled(false);
        }
    } waiting(*this);
    runBusy(work, tick);
}

void TForm1::askToStop() {
    if (ending_) return;
    if (prompts_.question(QStringLiteral("Quit:"),
                          QStringLiteral("Work on the database is still running. Do you want to stop it and quit?")))
        stopWork(0);
}

void TForm1::endBySignal(int signal) { stopWork(signal); }

void TForm1::stopWork(int signal) {
    if (ending_) return;
    ending_ = true;
    prompts_.silence();
    endWatch_ = std::make_unique<workflow::EndWatch>(kStopGrace, signal);
    tool_.stop();
    setButtons(false, false, false, false);
    // A target data window that is open closes; "Target" then goes on to
    // its end.
    if (form2_->isVisible()) form2_->done(QDialog::Rejected);
    endWhenIdle_->start();
}

void TForm1::A5000leer() { tell(tool_.A5000leer()); }

void TForm1::FormShow() {
    LabelWait->hide();
    for (QLabel* l : {LabelStart, LabelStop, LabelVS1, LabelVS2}) setCaption(l, QString());
    tool_.grid().setTitle(1, "VKONTO");
    tool_.grid().setTitle(0, "NR");
    model_.titlesChanged();
    setButtons(false, false, false, false);

    WaitingHost waiting([this](const std::function<void()>& work) { waitOnDatabase(work); });
    workflow::StartUpOutcome startUp;
    {
        const BusyScope busy(busy_);
        startUp = tool_.DBexists(waiting);
    }
    if (ending_) return;
    if (!startUp.ok) {
        tell(startUp.message);
        requestEnd();
        return;
    }
    tell(startUp.message);

    {
        const BusyScope busy(busy_);
        tool_.openKeyQueries(waiting);
    }
    if (ending_) return;

    ButtonQuit->setEnabled(true);
    ButtonQuit->repaint();
    ButtonCheck->setEnabled(true);
    ButtonCheck->repaint();
    A5000leer();
}

void TForm1::ButtonQuitClick() {
    // "Quit" is the way out of a wait on the database.
    if (waitingOnDatabase_) {
        askToStop();
        return;
    }
    if (ending_) return;
    if (prompts_.question(QStringLiteral("Quit:"), QStringLiteral("Do you want to quit?"))) {
        tool_.closeSession();
        requestEnd();
    }
    setButtons(true, true, true, true);
    for (QPushButton* b : {ButtonQuit, ButtonDown1, ButtonCheck, ButtonSol1}) b->repaint();
}

void TForm1::showProgress() {
    const workflow::Step step = progress_.step.load();
    const bool target = step == workflow::Step::StoringKeys || step == workflow::Step::ReadingTarget;
    QString text = QString::fromLatin1(stepCaption(step));
    // "Target" shows the rows of the target query it has read on the first line.
    const std::int64_t first = target ? progress_.targetRowsRead.load() : progress_.firstKeysRead.load();
    text += QStringLiteral("\n1: ") + thousands(first);
    text += QStringLiteral("\n2: ") + thousands(progress_.secondKeysRead.load());
    if (const std::int64_t compared = progress_.comparing.compared.load(); compared > 0) {
        text += QStringLiteral("\nCompared:\n") + thousands(compared);
        text += QStringLiteral("\nMissing:\n") + thousands(progress_.comparing.differences.load());
    }
    LabelProgress->setText(text);
}

void TForm1::ButtonCheckClick() {
    setButtons(false, false, false, false);
    {
        const BusyScope busy(busy_);
        Datenlauf();
    }
    if (ending_) return;
    ButtonQuit->setEnabled(true);
    ButtonCheck->setEnabled(true);
}

void TForm1::fillGrid(compare::KeyList&& differences) {
    // The grid takes the differences whole; its view sees them in batches,
    // as its row header grows with each, short enough for the window to
    // answer between them.
    constexpr std::size_t kBatch = 100000;
    const std::size_t count = differences.size();
    model_.setDifferences(std::move(differences), kBatch);
    for (std::size_t shown = kBatch; shown < count; shown += kBatch) {
        QCoreApplication::processEvents();
        model_.showDifferences(shown + kBatch);
    }
    QCoreApplication::processEvents();
}

void TForm1::showRunStarting() {
    LabelWait->show();
    LabelWait->repaint();
    setCaption(LabelStart, QString::fromStdString(tool_.NowStamp()));
    // The stop time of an earlier run must not stand under this run's start;
    // a run that fails leaves it empty.
    setCaption(LabelStop, QString());
    setCaption(LabelVS1, QString());
    setCaption(LabelVS2, QString());
    StartStamp = tool_.NowStamp();
    DiffCount = 0;
    progress_.reset(workflow::Step::ReadingKeys);
    showProgress();
    LabelProgress->show();
    QCoreApplication::processEvents();
}

void TForm1::Datenlauf() {
    showRunStarting();
    WindowHost host(*this);
    workflow::CheckOutcome outcome = tool_.Datenlauf(progress_, host);
    showRunEnd(outcome);
}

void TForm1::showRunEnd(workflow::CheckOutcome& outcome) {
    using End = workflow::CheckOutcome::End;
    // The grid's view needs memory of its own for the rows; where it is not
    // there, the lists go as if they had not fit.
    if (outcome.end == End::Done &&
        !viewsHaveRoomFor(workflow::ResultGrid::kDesignedRows + outcome.differences.size())) {
        outcome.end = End::OutOfMemory;
        outcome.message = tool_.dropListsForLackOfMemory();
        outcome.differences.clear();
    }
    switch (outcome.end) {
    case End::Stopped:
        // The tool ends; this run leaves nothing behind.
        LabelProgress->hide();
        return;
    case End::EmptyTable:
        // Nothing to compare: the tool ends, writing nothing.
        setButtons(false, false, false, false);
        LabelProgress->hide();
        tell(outcome.message);
        requestEnd();
        return;
    case End::Failed:
    case End::OutOfMemory:
        // The last result (grid rows, run files) stays as it was.
        LabelProgress->hide();
        LabelWait->hide();
        tell(outcome.message);
        return;
    case End::Done:
        break;
    }
    // The grid's earlier rows make way for this run's.
    DiffCount = static_cast<std::int64_t>(outcome.differences.size());
    fillGrid(std::move(outcome.differences));
    LabelProgress->hide();

    LabelWait->hide();
    setCaption(LabelStop, QString::fromStdString(tool_.NowStamp()));
    tell(outcome.message);
    showRunFilesWritten();

    ButtonQuit->setEnabled(true);
    ButtonCheck->setEnabled(true);
    ButtonDown1->setEnabled(true);
    ButtonSol1->setEnabled(EverCount > 1 && ErdkCount > 1);
    ButtonSol1->repaint();
}

void TForm1::showRunFilesWritten() {
    if (const workflow::Message unwritten = VorzeitigesAus(); !unwritten.empty()) tell(unwritten);
}

workflow::Message TForm1::VorzeitigesAus() {
    QuietHost host;
    return tool_.VorzeitigesAus(host);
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

    workflow::Tool::DownOutcome down;
    {
        const BusyScope busy(busy_);
        QuietHost host;
        down = tool_.Down(host);
    }
    tell(down.message);
    if (down.ok) requestEnd();
    if (ending_) return;
    ButtonQuit->setEnabled(true);
    ButtonQuit->repaint();
    ButtonCheck->setEnabled(true);
    ButtonCheck->repaint();
}

void TForm1::ButtonSol1Click() {
    const std::int64_t toStore = DiffCount;
    // Whatever the answer, this ends with the session closed: a later run
    // opens the key queries anew.
    tool_.forgetStartUpChannels();
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) {
        b->setEnabled(false);
        b->repaint();
    }
    {
        const BusyScope busy(busy_);
        if (prompts_.question(QStringLiteral("Show Target:"), QStringLiteral("Do you want to show Target Data?"))) {
            LabelWait->show();
            LabelWait->repaint();
            if (toStore > 0) showTarget();
            tool_.closeTargetChannel();
            LabelWait->hide();
            LabelWait->repaint();
        }
        // The keys were committed or undone: closing has nothing of this
        // click left to lose, so a failure here is not news to the user.
        tool_.closeSession();
    }
    if (ending_) return;
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonSol1}) {
        b->setEnabled(true);
        b->repaint();
    }
    ButtonDown1->setEnabled(false);
}

void TForm1::showTarget() {
    progress_.reset(workflow::Step::StoringKeys);
    showProgress();
    LabelProgress->show();
    WindowHost host(*this);
    const workflow::TargetShown outcome = tool_.Target(progress_, host);
    // The target window and its grid's view need memory of their own for
    // the rows; where it is not there, the rows go as if they had not fit.
    QuietHost quiet;
    const std::size_t rows = tool_.targetRows() ? tool_.targetRows()->rowCount() : 0;
    if (tool_.targetRows() && !viewsHaveRoomFor(rows)) {
        tool_.dropLists();
        if (!viewsHaveRoomFor(rows)) tool_.targetRowsDoNotFit(quiet);
    }
    LabelProgress->hide();
    if (outcome.stopped) return;
    LabelWait->hide();
    LabelWait->repaint();
    if (const workflow::Message report = tool_.targetMessage(); !report.empty()) tell(report);
    // Not even an empty window could be drawn: the message has said why.
    if (!tool_.targetRows() && !viewsHaveRoomFor(0)) return;
    form2_->setData(tool_.targetRows());
    form2_->exec();
    form2_->setData(nullptr);
    // Freeing a million rows takes a while; the window keeps answering.
    tool_.dropTarget(quiet);
}

}  // namespace arvelin::app
