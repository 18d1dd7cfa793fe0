/*
 * Builds the main window and lets the workflow tool drive it. The first showing and most clicks go
 * through act(), which marks the window busy and lends the tool a WindowFront to set buttons,
 * labels, progress and grid. Long work runs in runBusy, whose nested event loop lets clicks,
 * closes and timers in while the action is still on the stack, so busy_, waitingOnDatabase_ and
 * ending_ decide what those may do. After stopWork(), endWhenIdle_ waits for the action to unwind
 * before it requests the end.
 */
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
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>

#include <utility>

namespace arvelin::app {

// The window as the tool's front end: shows what the tool tells, asks its
// questions, and runs its long steps with the window live.
class TForm1::WindowFront : public workflow::FrontEnd {
public:
    explicit WindowFront(TForm1& form) : form_(form) {}

    void runLong(const std::function<void()>& work) override {
        runBusy(work, [this] { form_.showProgress(); });
    }
    void runOnDatabase(const std::function<void()>& work) override {
        form_.waitOnDatabase(work, [this] { form_.showProgress(); });
    }
    void setButtons(const workflow::Buttons& b) override {
        form_.ButtonQuit->setEnabled(b.quit);
        form_.ButtonCheck->setEnabled(b.check);
        form_.ButtonDown1->setEnabled(b.down);
        form_.ButtonSol1->setEnabled(b.target);
        for (QPushButton* button : {form_.ButtonQuit, form_.ButtonCheck, form_.ButtonDown1, form_.ButtonSol1})
            button->repaint();
    }
    void showWaiting(bool shown) override {
        form_.LabelWait->setVisible(shown);
        form_.LabelWait->repaint();
    }
    void setLabel(workflow::Label label, const std::string& text) override {
        QLabel* shown = form_.LabelStart;
        switch (label) {
        case workflow::Label::Start: shown = form_.LabelStart; break;
        case workflow::Label::Stop: shown = form_.LabelStop; break;
        case workflow::Label::FirstCount: shown = form_.LabelVS1; break;
        case workflow::Label::SecondCount: shown = form_.LabelVS2; break;
        }
        form_.setCaption(shown, QString::fromStdString(text));
    }
    // The pointer is kept and read again on each tick, so the caller's record must live until this
    // is called with null, which drops it and hides the label.
    void showProgress(const workflow::Progress* progress) override {
        form_.progress_ = progress;
        if (progress) {
            form_.showProgress();
            form_.LabelProgress->show();
            QCoreApplication::processEvents();
        } else {
            form_.LabelProgress->hide();
        }
    }
    void changeGrid(const std::function<void()>& change) override {
        // A run's differences come whole; the grid's view sees them in
        // batches, as its row header grows with each, short enough for the
        // window to answer between them.
        constexpr std::size_t kBatch = 100000;
        // With 250000 differences the view starts with a batch of 100000, then gets
        // showDifferences(200000) and showDifferences(300000): the last call may name more than
        // there are. Up to 100000 the loop does not run.
        form_.model_.changeRows(change, kBatch);
        const std::size_t count = form_.tool_.grid().differenceCount();
        for (std::size_t shown = kBatch; shown < count; shown += kBatch) {
            QCoreApplication::processEvents();
            form_.model_.showDifferences(shown + kBatch);
        }
        if (count > 0) QCoreApplication::processEvents();
    }
    bool roomFor(std::size_t rows) override { return viewsHaveRoomFor(rows); }
    void tell(const workflow::Message& message) override {
        form_.prompts_.message(QString::fromStdString(message.text), QString::fromStdString(message.detail));
    }
    bool ask(const std::string& caption, const std::string& text) override {
        return form_.prompts_.question(QString::fromStdString(caption), QString::fromStdString(text));
    }
    // The rows are lent for the showing only: exec() returns once the window has closed, and
    // setData(nullptr) then takes the pointer out of the model before the caller goes on.
    void showTarget(const workflow::TargetRows* rows) override {
        form_.form2_->setData(rows);
        form_.form2_->exec();
        form_.form2_->setData(nullptr);
    }
    std::string whatIsShown(workflow::TargetRowsOf rows) override { return workflow::whatTheTargetWindowShows(rows); }
    void requestEnd() override { form_.requestEnd(); }

private:
    TForm1& form_;
};

// Members are initialised in the order the class declares them, not as listed here. tool_ comes
// before outputFolder_, so it reads the parameter before that is moved from, and before model_,
// which needs its grid.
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
    // Must follow the font change: the children take the window's font, and the row height and the
    // fitted captions are measured from it.
    makeControls();

    // Stopped work ends the tool once no handler is in the middle of it.
    endWhenIdle_ = new QTimer(this);
    endWhenIdle_->setInterval(20);
    // The nested loop of runBusy lets this timer fire in the middle of an action, so busy_ is
    // checked on each tick. The timer stops first, so that one stop requests the end once.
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
    // One fixed height for the rows, so none is measured by its contents: a font 13 pixels high
    // gives 21. The minimum of 1 keeps the style's own minimum from raising it.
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
    // The title had 289 - 88 = 201 pixels to fit into. Its font may have shrunk for that, so the
    // label is sized to its text again.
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
    // Later showings must neither move the window nor queue FormShow again, which would run the
    // tool's start-up a second time.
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
    // Reached only when no action runs, so the session is not closed under work that uses it.
    tool_.closeSession();
    event->accept();
}

void TForm1::setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
    label->repaint();
}

void TForm1::requestEnd() {
    // Set before the signal, as a directly connected slot runs inside the emit and may read
    // endRequested().
    endRequested_ = true;
    emit applicationEndRequested();
}

void TForm1::waitOnDatabase(const std::function<void()>& work, const std::function<void()>& tick) {
    // A guard rather than plain statements, since runBusy throws the work's failure again and the
    // flag and the button must be reset on that path too. Afterwards "Quit" stays disabled until
    // setButtons() or another wait enables it.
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
    // The work goes on while the question stands, and a signal may stop it meanwhile, so
    // stopWork() checks ending_ again. The 0 stands for an end without a signal.
    if (prompts_.question(QStringLiteral("Quit:"),
                          QStringLiteral("Work on the database is still running. Do you want to stop it and quit?")))
        stopWork(0);
}

void TForm1::endBySignal(int signal) { stopWork(signal); }

// The order matters. ending_ is set first, so a second stop changes nothing. The prompts are
// silenced and the watch, with its 10 seconds of grace, is set up before tool_.stop(), so that
// work slow to return is already covered. The target window is closed with done(), because
// TForm2::reject() is empty and would leave exec() waiting.
void TForm1::stopWork(int signal) {
    if (ending_) return;
    ending_ = true;
    prompts_.silence();
    endWatch_ = std::make_unique<workflow::EndWatch>(kStopGrace, signal);
    tool_.stop();
    for (QPushButton* b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) b->setEnabled(false);
    // A target data window that is open closes; "Target" then goes on to
    // its end.
    if (form2_->isVisible()) form2_->done(QDialog::Rejected);
    endWhenIdle_->start();
}

// The front lives on the stack, so the tool may use it only until the action returns. BusyScope
// sets a flag, not a count: an action started inside another would clear busy_ while the outer one
// still ran.
void TForm1::act(void (workflow::Tool::*action)(workflow::FrontEnd&)) {
    WindowFront front(*this);
    const BusyScope busy(busy_);
    (tool_.*action)(front);
}

void TForm1::FormShow() { act(&workflow::Tool::startUp); }

void TForm1::ButtonQuitClick() {
    // "Quit" is the way out of a wait on the database.
    if (waitingOnDatabase_) {
        askToStop();
        return;
    }
    if (ending_) return;
    act(&workflow::Tool::quit);
}

void TForm1::showProgress() {
    // This is the tick of runBusy, which also calls it once more after the work has ended or
    // failed; work that shows no progress comes through here with none set.
    if (!progress_) return;
    LabelProgress->setText(QString::fromStdString(workflow::progressText(*progress_)));
}

void TForm1::ButtonCheckClick() { act(&workflow::Tool::check); }

void TForm1::ButtonDown1Click() { act(&workflow::Tool::down); }

void TForm1::ButtonSol1Click() { act(&workflow::Tool::target); }

}  // namespace arvelin::app
