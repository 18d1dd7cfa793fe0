#include "app/Unit2.h"

#include "busy.h"
#include "controls.h"
#include "workflow/tool.h"
#include "workflow/target_window.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>

namespace arvelin::app {

namespace {

// Below this many cells the widths are measured straight away; above it the
// measuring runs beside the event loop so the window keeps painting.
constexpr std::size_t kBusyCells = 200'000;

// Rows the grid takes on at a time (a few milliseconds of work).
constexpr std::size_t kRowStep = 100'000;

// Widest display text per column for any model, through its DisplayRole.
std::vector<int> widestThroughModel(const QAbstractItemModel& model, const QFont& font) {
    const QFontMetrics metrics(font);
    const int rows = model.rowCount();
    const int columns = model.columnCount();
    std::vector<int> widest(static_cast<std::size_t>(std::max(columns, 0)), 0);
    for (int c = 0; c < columns; ++c) {
        QSet<QString> seen;
        for (int r = 0; r < rows; ++r) {
            const QString text = model.data(model.index(r, c), Qt::DisplayRole).toString();
            if (text.isEmpty() || seen.contains(text)) continue;
            seen.insert(text);
            widest[static_cast<std::size_t>(c)] =
                std::max(widest[static_cast<std::size_t>(c)], metrics.horizontalAdvance(text));
        }
    }
    return widest;
}

}  // namespace

TForm2::TForm2(Prompts& prompts, QString outputFolder, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      prompts_(prompts),
      outputFolder_(std::move(outputFolder)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Show Target Data"));
    setFixedSize(956, 446);
    setSizeGripEnabled(false);

    ButtonClose = makeButton(this, "ButtonClose", QStringLiteral("Close"), 873, 416, 75, 25);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(8, 8, 940, 392);
    DBGrid1->setModel(&model_);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGrid1->setShowGrid(true);
    DBGrid1->setWordWrap(false);
    DBGrid1->setTabKeyNavigation(true);
    QHeaderView* titles = DBGrid1->horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setHighlightSections(false);
    titles->setMinimumSectionSize(20);   // the narrowest width FitGrid gives
    // The indicator column: narrow, one fixed row height (a million rows
    // must never be measured one by one).
    const QFontMetrics gridMetrics(DBGrid1->font());
    QHeaderView* indicator = DBGrid1->verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(gridMetrics.height() + 4);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    indicator->setHighlightSections(false);
    indicator->setFixedWidth(gridMetrics.horizontalAdvance(QStringLiteral("\u25B6")) + 8);
    QPalette gridPalette = DBGrid1->palette();
    gridPalette.setColor(QPalette::Base, gridPalette.color(QPalette::Window));
    // The selection stays marked when the grid loses the focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        gridPalette.setColor(QPalette::Inactive, role, gridPalette.color(QPalette::Active, role));
    DBGrid1->setPalette(gridPalette);
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { model_.setCurrentRow(current.isValid() ? current.row() : -1); });

    Panel1 = makeLine(this, 0, 408, 1016);

    ButtonExc1 = makeButton(this, "ButtonExc1", QStringLiteral("TXT-Transfer"), 720, 416, 75, 25);
    // The longest caption of the window: in a 12-pixel font it fills the button.
    fitCaption(ButtonExc1);
    ButtonExc1->setEnabled(false);

    LabelWait = makeWaitLabel(this, 8, 424);
    LabelProgress = makeLabel(this, "LabelProgress", QString(), 150, 424, 60, 15);
    setTextColour(LabelProgress, Qt::darkGray);
    LabelProgress->hide();

    setTabOrder(ButtonClose, DBGrid1);
    setTabOrder(DBGrid1, ButtonExc1);

    connect(ButtonClose, &QPushButton::clicked, this, &TForm2::ButtonCloseClick);
    connect(ButtonExc1, &QPushButton::clicked, this, &TForm2::ButtonExc1Click);
}

TForm2::~TForm2() = default;

void TForm2::setData(const workflow::TargetRows* table) {
    // The grid keeps an entry per row in its row header, made in memory new
    // to the process: for a million rows at once that holds the window up for
    // up to a tenth of a second. Big tables come in steps, the window
    // answering between them; the grid ends the same.
    const std::size_t rows = table ? table->rowCount() : 0;
    model_.setTable(table, kRowStep);
    for (std::size_t shown = kRowStep; shown < rows;) {
        QCoreApplication::processEvents();
        shown = std::min(rows, shown + kRowStep);
        model_.showRows(shown);
    }
    if (model_.rowCount() > 0 && model_.columnCount() > 0) DBGrid1->setCurrentIndex(model_.index(0, 0));
}

int TForm2::recordCount() const { return model_.rowCount(); }

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;   // the window system showing it again, not a new showing
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Runs once the window is on screen, inside the event loop.
    QTimer::singleShot(0, this, &TForm2::FormShow);
}

void TForm2::reject() {}

// The window as the front end of its actions.
class TForm2::WindowFront : public workflow::TargetFrontEnd {
public:
    explicit WindowFront(TForm2& form) : form_(form) {}
    void runLong(const std::function<void()>& work) override {
        runBusy(work, [this] { showWritten(); });
    }
    void setButtons(const workflow::TargetButtons& b) override {
        form_.ButtonClose->setEnabled(b.close);
        form_.ButtonExc1->setEnabled(b.transfer);
        form_.ButtonClose->repaint();
        form_.ButtonExc1->repaint();
    }
    void showWaiting(bool shown) override {
        form_.LabelWait->setVisible(shown);
        form_.LabelWait->repaint();
    }
    void fitColumns() override { FitGrid(form_.DBGrid1); }
    std::vector<std::size_t> columnOrder() const override { return form_.visibleColumnOrder(); }
    void showExport(const std::atomic<std::int64_t>* rowsWritten) override {
        written_ = rowsWritten;
        if (rowsWritten) return;
        form_.LabelProgress->hide();
        // The export walked every record: the data set now stands on its
        // last, and the grid marks that row as the current one.
        const int rows = form_.model_.rowCount();
        if (rows > 0) {
            const QModelIndex current = form_.DBGrid1->currentIndex();
            const QModelIndex last = form_.model_.index(rows - 1, current.isValid() ? current.column() : 0);
            form_.DBGrid1->setCurrentIndex(last);
            form_.DBGrid1->scrollTo(last);
        }
    }
    void tell(const workflow::Message& message) override {
        form_.prompts_.message(QString::fromStdString(message.text), QString::fromStdString(message.detail));
    }
    void close() override { form_.accept(); }

private:
    // The share written so far, beside the waiting text.
    void showWritten() {
        const int rows = form_.model_.rowCount();
        if (!written_ || rows == 0) return;
        form_.LabelProgress->setText(QStringLiteral("%1 %").arg(written_->load() * 100 / rows));
        form_.LabelProgress->adjustSize();
        form_.LabelProgress->show();
    }

    TForm2& form_;
    const std::atomic<std::int64_t>* written_ = nullptr;
};

void TForm2::FormShow() {
    WindowFront front(*this);
    window_.shown(front, model_.table());
}

void TForm2::FitGrid(QTableView* grid) {
    const QAbstractItemModel* model = grid->model();
    if (!model) return;
    const QFont font = grid->font();
    std::vector<int> widest;
    const auto* target = qobject_cast<const TargetModel*>(model);
    if (target && target->table()) {
        const workflow::TargetRows& table = *target->table();
        if (table.rowCount() * table.columnCount() >= kBusyCells)
            runBusy([&] { widest = widestTexts(table, font); });
        else
            widest = widestTexts(table, font);
    } else {
        widest = widestThroughModel(*model, font);
    }
    for (std::size_t c = 0; c < widest.size(); ++c) grid->setColumnWidth(static_cast<int>(c), widest[c] + 20);
}

std::vector<std::size_t> TForm2::visibleColumnOrder() const {
    const QHeaderView* titles = DBGrid1->horizontalHeader();
    std::vector<std::size_t> order;
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        if (logical >= 0) order.push_back(static_cast<std::size_t>(logical));
    }
    return order;
}

void TForm2::ButtonExc1Click() {
    WindowFront front(*this);
    // UTF-8, the way the atomic files take names on every system (on Windows
    // QFile::encodeName would give the ANSI code page).
    window_.transfer(front, outputFolder_.toStdString(), model_.table());
}

void TForm2::ButtonCloseClick() {
    WindowFront front(*this);
    window_.close(front);
}

}  // namespace arvelin::app
