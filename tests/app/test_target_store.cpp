#include "app/Unit1.h"
#include "app/Unit2.h"
#include "key_db.h"
#include "recording_prompts.h"

#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using arvelin::app::TForm1;
using arvelin::test::Keys;
using arvelin::test::RecordingPrompts;
using arvelin::test::TempDir;

namespace {

using Rows = std::vector<std::optional<std::string>>;

// Presses "Close" of the target data window as soon as it is shown, after
// `inspect` has looked at it.
class CloseWhenShown : public QObject {
public:
    CloseWhenShown(arvelin::app::TForm2* window, std::function<void()> inspect)
        : window_(window), inspect_(std::move(inspect)) {
        window->installEventFilter(this);
    }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            ++shown;
            QTimer::singleShot(0, window_, [this] {
                if (inspect_) inspect_();
                window_->ButtonCloseClick();
            });
        }
        return false;
    }

private:
    arvelin::app::TForm2* window_;
    std::function<void()> inspect_;
};

struct Checked {
    Checked(const Keys& first, const Keys& second) {
        dsn = arvelin::test::makeKeyDatabase(dir.path, first, second);
        db = dir.path / "keys.sqlite";
        form = std::make_unique<TForm1>(prompts, QString::fromStdString(dir.path.string() + "/"), dsn.string());
        form->FormShow();
        form->ButtonCheckClick();
        prompts.shown.clear();
    }
    // Answers the question with `yes`, closes the window when it opens.
    void target(bool yes, std::function<void()> inspect = {}) {
        CloseWhenShown closer(form->form2(), std::move(inspect));
        prompts.answers = {yes};
        form->ButtonSol1Click();
        windowShown = closer.shown;
    }
    Rows stored(const char* column = "VKONTO") {
        return arvelin::test::selectColumn(db, std::string("SELECT ") + column + " FROM DIFF_VKONTO ORDER BY ID");
    }
    bool tableExists() {
        return !arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE name = 'DIFF_VKONTO'").empty();
    }
    TempDir dir;
    std::filesystem::path dsn, db;
    RecordingPrompts prompts;
    std::unique_ptr<TForm1> form;
    int windowShown = 0;
};

void expectAfterTarget(const TForm1& f) {
    EXPECT_TRUE(f.ButtonQuit->isEnabled());
    EXPECT_TRUE(f.ButtonCheck->isEnabled());
    EXPECT_TRUE(f.ButtonSol1->isEnabled());
    EXPECT_FALSE(f.ButtonDown1->isEnabled());
}

}  // namespace

TEST(Target, StoresTheKeysAndShowsTheirRows) {
    // " K0 " is trimmed in the lists, so the stored "K0" has no partner row.
    Checked c({"K1", "K3", "K3", "K3", " K0 ", "A", "B"}, {"A", "B", "C"});
    ASSERT_EQ(c.form->DiffCount, 5);
    std::size_t rowsShown = 0;
    bool visibleWhileShown = true;
    c.target(true, [&] {
        rowsShown = static_cast<std::size_t>(c.form->form2()->recordCount());
        visibleWhileShown = c.tableExists();
    });
    EXPECT_EQ(c.windowShown, 1);
    EXPECT_TRUE(c.prompts.shown.size() == 1 && c.prompts.shown[0].caption == "Show Target:" &&
                c.prompts.shown[0].text == "Do you want to show Target Data?");
    // K1 has one partner, K3 three (stored once: its rows were neighbours), K0 none.
    EXPECT_EQ(rowsShown, 5u);
    EXPECT_FALSE(visibleWhileShown) << "the table is committed only when the session closes";
    EXPECT_EQ(c.stored(), (Rows{"K1", "K3", "K0"}));
    EXPECT_EQ(c.stored("ID"), (Rows{"1", "2", "3"}));
    expectAfterTarget(*c.form);

    // A second "Target" replaces the table; the numbering starts again.
    c.target(true);
    EXPECT_EQ(c.stored(), (Rows{"K1", "K3", "K0"}));
    EXPECT_EQ(c.stored("ID"), (Rows{"1", "2", "3"}));
}

TEST(Target, StoresKeysExactlyAndNonNeighbourRepeatsPerOccurrence) {
    const Keys awkward = {"000123", "a'b", "a\"b", "a,b", "(x)", "a;b", "Äpfel", "X", "Y", "X"};
    Checked c(awkward, {"zz", "yy"});
    c.target(true);
    EXPECT_EQ(c.stored(), (Rows{"000123", "a'b", "a\"b", "a,b", "(x)", "a;b", "Äpfel", "X", "Y", "X"}));
    EXPECT_TRUE(c.prompts.shown.size() == 1) << "no message besides the question";
}

TEST(Target, NoRunsNothing) {
    Checked c({"A", "B"}, {"C", "D"});
    c.target(false);
    EXPECT_FALSE(c.tableExists());
    EXPECT_EQ(c.windowShown, 0);
    expectAfterTarget(*c.form);
}

TEST(Target, WithoutDifferencesNoStatementAndNoWindow) {
    Checked c({"A", "B"}, {"A", "B"});
    ASSERT_EQ(c.form->DiffCount, 0);
    c.target(true);
    EXPECT_FALSE(c.tableExists());
    EXPECT_EQ(c.windowShown, 0);
    expectAfterTarget(*c.form);
}

TEST(Target, BeforeAnyRunClosesTheKeyQueriesAndALaterRunReopensThem) {
    // "Quit" answered No enables "Target" before any run: nothing to store.
    TempDir dir;
    const auto dsn = arvelin::test::makeKeyDatabase(dir.path, {"A"}, {"B"});
    RecordingPrompts prompts;
    TForm1 f(prompts, QString::fromStdString(dir.path.string() + "/"), dsn.string());
    f.FormShow();
    prompts.answers = {false, true};
    f.ButtonQuitClick();
    f.ButtonSol1Click();
    expectAfterTarget(f);
    // The key queries were closed with the session; a run opens them again.
    prompts.shown.clear();
    f.ButtonCheckClick();
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
    EXPECT_EQ(f.DiffCount, 1);
}

TEST(Target, TableThatCannotBeMadeIsReportedAndTheWindowStillOpens) {
    Checked c({"A", "B"}, {"C", "D"});
    arvelin::test::runSql(c.db, "CREATE VIEW DIFF_VKONTO AS SELECT 1 AS ID, 'A' AS VKONTO;");
    c.target(true);
    ASSERT_EQ(c.prompts.shown.size(), 2u);
    EXPECT_EQ(c.prompts.shown[1].text, "The difference keys were not stored in DIFF_VKONTO.");
    EXPECT_NE(c.prompts.shown[1].detail.find("DIFF_VKONTO"), std::string::npos) << c.prompts.shown[1].detail;
    EXPECT_EQ(c.windowShown, 1);
    expectAfterTarget(*c.form);
}
