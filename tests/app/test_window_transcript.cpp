// Scripted uses of the windows, told step by step: every message and
// question with the buttons and labels as they stand while it is open, and
// the window's state after each click. Each transcript is compared with the
// one kept in transcripts/, which was read through by hand; a change to
// what the user sees shows as a difference there. ARVELIN_RECORD=1 writes
// the transcripts anew instead of comparing.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "key_db.h"
#include "recording_prompts.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using arvelin::app::TForm1;
using arvelin::app::TForm2;
using arvelin::test::Keys;
using arvelin::test::TempDir;

namespace {

// The build supplies this folder through a macro; compareWithKept() reads from it and, when
// recording, writes to it.
const std::filesystem::path kTranscripts = ARVELIN_TRANSCRIPTS;

std::string onOff(const QWidget* w) { return w->isEnabled() ? "on" : "off"; }

// The window as a user sees it, one line.
std::string mainState(const TForm1& f) {
    // The line is compared character for character with the kept transcripts, and each click logs
    // it, so a changed separator or order here makes all of them differ. isVisibleTo() gives the
    // label's own state even while the form itself is not shown.
    std::ostringstream s;
    s << "buttons Quit=" << onOff(f.ButtonQuit) << " Check=" << onOff(f.ButtonCheck) << " Down=" << onOff(f.ButtonDown1)
      << " Target=" << onOff(f.ButtonSol1) << " | wait=" << (f.LabelWait->isVisibleTo(&f) ? "shown" : "hidden");
    for (const QLabel* l : {f.LabelStart, f.LabelStop, f.LabelVS1, f.LabelVS2})
        s << " " << l->objectName().toStdString() << "='" << l->text().toStdString() << "'";
    return s.str();
}

std::string gridLines(TForm1& f) {
    std::ostringstream out;
    out << "grid rows=" << f.grid().rowCount() << "\n";
    std::string scratch;
    // The titles, the differences and one empty row after them.
    const std::size_t shown = std::min<std::size_t>(f.grid().rowCount(), f.grid().differenceCount() + 2);
    // With three differences this prints at most rows 0 to 4: the titles, the three, and one empty
    // row. The row count caps it for a shorter grid.
    for (std::size_t r = 0; r < shown; ++r) {
        out << "  " << r << ":";
        for (std::size_t c = 0; c < f.grid().columnCount(); ++c) out << " [" << f.grid().cell(r, c, scratch) << "]";
        out << "\n";
    }
    return out.str();
}

std::string targetState(const TForm2& t) {
    std::ostringstream s;
    s << "target window Close=" << onOff(t.ButtonClose) << " TXT-Transfer=" << onOff(t.ButtonExc1)
      << " wait=" << (t.LabelWait->isVisibleTo(&t) ? "shown" : "hidden");
    return s.str();
}

// Walks the model in its own column order and prints every row, so the scripts keep their key
// lists short.
std::string targetRows(TForm2& t) {
    std::ostringstream out;
    out << "target rows=" << t.recordCount() << "\n  columns:";
    const QAbstractItemModel& m = t.model();
    for (int c = 0; c < m.columnCount(); ++c)
        out << " [" << m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() << "]";
    out << "\n";
    for (int r = 0; r < m.rowCount(); ++r) {
        out << "  ";
        for (int c = 0; c < m.columnCount(); ++c)
            out << "[" << m.data(m.index(r, c), Qt::DisplayRole).toString().toStdString() << "]";
        out << "\n";
    }
    return out.str();
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives "(none)", which keeps it apart from an existing empty
    // file, whose text is empty.
    if (!in) return "(none)";
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Line ends shown, the run-times file's stamps being the fixed ones.
    std::string out;
    // A carriage return becomes the two characters \r; a line feed becomes \n followed by a real
    // line break and four blanks, so the transcript stays readable and still shows which line ends
    // the file has.
    for (char ch : text) out += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n\n    ") : std::string(1, ch);
    return out;
}

// Records what one scripted use shows.
class Script : public arvelin::test::RecordingPrompts {
public:
    // Builds the database in the script's own temporary folder, which is also the output folder of
    // the form. The data source has to exist before open() hands its path over.
    Script(const Keys& first, const Keys& second, bool withSecondView = true) {
        dsn = arvelin::test::makeKeyDatabase(dir.path, first, second, withSecondView);
        open(dsn);
    }
    explicit Script(const std::filesystem::path& missingDsn) { open(missingDsn); }

    void message(const QString& text, const QString& detail = {}) override {
        // The base class records the message first. The lines below read `form`, so a message can
        // be taken only after open() has stored the form.
        RecordingPrompts::message(text, detail);
        // Only the presence of a detail is noted, so its wording can change without touching the
        // transcripts.
        log << "  message: " << text.toStdString() << (detail.isEmpty() ? "" : " (with detail)") << "\n";
        log << "    while open: " << mainState(*form) << "\n";
        if (form->form2()->isVisible()) log << "    " << targetState(*form->form2()) << "\n";
    }
    bool question(const QString& caption, const QString& text) override {
        // The base class supplies the answer, which quit() and target() have put into `answers`
        // beforehand. The state is logged before returning, while the form is still waiting for
        // the reply.
        const bool answer = RecordingPrompts::question(caption, text);
        log << "  question: " << caption.toStdString() << " " << text.toStdString() << " -> "
            << (answer ? "Yes" : "No") << "\n";
        log << "    while open: " << mainState(*form) << "\n";
        return answer;
    }

    // A click on the main window and what it left.
    void click(const char* what, const std::function<void()>& handler) {
        // The handler is called directly and not through the button, so it runs even when the
        // button is off, and the transcript shows what it does then. Messages raised by the
        // handler land between the "click" line and the "after" line.
        log << "click " << what << "\n";
        handler();
        log << "  after: " << mainState(*form) << (form->endRequested() ? " | END REQUESTED" : "") << "\n";
    }
    void start() { click("(start-up)", [this] { form->FormShow(); }); }
    void check() { click("Check", [this] { form->ButtonCheckClick(); }); }
    void quit(bool yes) {
        answers = {yes};
        click("Quit", [this] { form->ButtonQuitClick(); });
    }
    void down() { click("Down", [this] { form->ButtonDown1Click(); }); }
    // "Target" with `yes`; in the target window, `exports` clicks on
    // "TXT-Transfer" before "Close".
    void target(bool yes, int exports = 1) {
        // The steps inside the target window have to run while the handler of "Target" is still
        // busy with it, so they are hung on the window's Show event before the click. If the
        // window does not appear, the filter logs nothing and only the question is seen.
        answers = {yes};
        TForm2* t = form->form2();
        struct Closer : QObject {
            Script& s;
            int exports;
            Closer(Script& script, int n) : s(script), exports(n) {}
            // Two zero timers are nested to get the order right. The first is queued during the
            // Show event, ahead of the window's own handler; when it fires it queues the second,
            // which then comes behind that handler. The steps therefore see the window fully set
            // up.
            bool eventFilter(QObject*, QEvent* e) override {
                // After the window's own show handler, which is queued
                // behind this event.
                if (e->type() == QEvent::Show)
                    QTimer::singleShot(0, s.form->form2(), [this] { QTimer::singleShot(0, s.form->form2(), [this] {
                        TForm2* t = s.form->form2();
                        s.log << "  target window shown: " << targetState(*t) << "\n" << targetRows(*t);
                        s.log << "    main window: " << mainState(*s.form) << "\n";
                        for (int i = 0; i < exports; ++i) {
                            s.log << "  click TXT-Transfer\n";
                            t->ButtonExc1Click();
                            s.log << "    after: " << targetState(*t) << "\n";
                            s.log << "    targetdata1.txt: " << fileText(s.dir.path / "targetdata1.txt") << "\n";
                        }
                        s.log << "  click Close\n";
                        // Closing from here lets the "Target" click return; `closer` is a local
                        // object and has to live until then.
                        t->ButtonCloseClick();
                    }); });
                // False passes every event on to the window; the filter only watches.
                return false;
            }
        } closer(*this, exports);
        t->installEventFilter(&closer);
        click("Target", [this] { form->ButtonSol1Click(); });
        t->removeEventFilter(&closer);
    }
    void files() {
        for (const char* name : {"startstop.txt", "diff_vkonto1.txt", "diff_vkonto.txt"}) {
            const std::string text = fileText(dir.path / name);
            // The grid files' empty rows are all alike: their count is enough.
            std::string shown = text.substr(0, 200);
            log << "  " << name << ": " << shown << (text.size() > 200 ? "... (" + std::to_string(text.size()) + " characters)" : "")
                << "\n";
        }
    }
    void grid() { log << gridLines(*form); }

    // The transcript, the temporary folder's name written as <out>.
    std::string str() const {
        // The temporary folder differs from run to run, so its path would spoil the comparison.
        // The search goes on from the place just replaced, and "<out>" does not contain the path,
        // so the loop ends.
        std::string text = log.str();
        const std::string folder = dir.path.string();
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
            text.replace(at, folder.size(), "<out>");
        return text;
    }

    // Declared before `form`, so the folder is destroyed after the form that writes into it.
    TempDir dir;
    std::filesystem::path dsn;
    std::unique_ptr<TForm1> form;
    std::ostringstream log;

private:
    void open(const std::filesystem::path& source) {
        form = std::make_unique<TForm1>(*this, QString::fromStdString(dir.path.string() + "/"), source.string());
        int stamp = 0;
        // Gives fixed stamps in place of the clock: 10:00:00, 10:00:01 and so on to 10:00:09, then
        // from 00 again. The counter lives in the lambda, so each script starts at 00.
        form->setStampSource([stamp]() mutable { return "01.02.2026 10:00:0" + std::to_string(stamp++ % 10); });
    }
};

void compareWithKept(const std::string& name, const std::string& transcript) {
    const std::filesystem::path kept = kTranscripts / (name + ".txt");
    // Being set is enough, whatever the value: ARVELIN_RECORD=0 records too. In this mode nothing
    // is compared and the test passes.
    if (qEnvironmentVariableIsSet("ARVELIN_RECORD")) {
        std::ofstream(kept, std::ios::binary) << transcript;
        return;
    }
    std::ifstream in(kept, std::ios::binary);
    // ASSERT leaves only this helper, not the calling test, so the comparison belongs at the end
    // of a script.
    ASSERT_TRUE(in) << "no transcript " << kept;
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(transcript, s.str()) << name;
}

}  // namespace

TEST(WindowTranscript, StartUpFails) {
    TempDir other;
    Script s(other.path / "missing" / "Quelmara.dsn");
    s.start();
    compareWithKept("start_up_fails", s.str());
}

TEST(WindowTranscript, CheckTargetExportAndDown) {
    // The first list mixes a key with blanks around it, a repeated key, non-ASCII letters and a
    // comma, so the grid and the files show how each of them is treated.
    Script s({"K1", " K2 ", "K3", "K3", "A", "Grüße", "a,b"}, {"A", "K2", "C"});
    s.start();
    s.check();
    s.grid();
    s.files();
    s.target(true);
    // The second "Target" is answered with No, which records the refusal next to the accepted one.
    s.target(false);
    s.down();
    s.files();
    compareWithKept("check_target_export_down", s.str());
}

TEST(WindowTranscript, QuitNoThenTargetBeforeAnyRunThenCheckTwice) {
    Script s({"A", "B", "C"}, {"B"});
    s.start();
    s.quit(false);
    s.target(true);
    s.check();
    s.grid();
    s.check();
    compareWithKept("quit_no_target_before_run_check_twice", s.str());
}

TEST(WindowTranscript, OneKeyInAListKeepsTargetOff) {
    Script s({"A", "B"}, {"C"});
    s.start();
    s.check();
    s.quit(false);
    // No exports are asked for: should the window open, it is only described and closed.
    s.target(true, 0);
    s.quit(true);
    compareWithKept("one_key_in_a_list", s.str());
}

TEST(WindowTranscript, NothingMissing) {
    // Both lists hold the same keys in a different order, so order alone must not count as a
    // difference.
    Script s({"A", "B"}, {"B", "A"});
    s.start();
    s.check();
    s.target(true);
    s.grid();
    s.files();
    compareWithKept("nothing_missing", s.str());
}

TEST(WindowTranscript, EmptyTableEndsTheTool) {
    Script s({"A", "B"}, {});
    s.start();
    s.check();
    s.files();
    compareWithKept("empty_table", s.str());
}

TEST(WindowTranscript, NoSecondQuery) {
    Script s({"A", "B"}, {"A"}, false);
    s.start();
    s.check();
    compareWithKept("no_second_query", s.str());
}

TEST(WindowTranscript, DownFailsWhenTheFolderIsGone) {
    Script s({"A", "B"}, {"B", "C"});
    s.start();
    s.check();
    // The output folder goes away (its files with it).
    const std::filesystem::path away = s.dir.path.string() + "-away";
    // The move takes everything in the folder along, the database included. Only the name on disk
    // changes; the form and `dir` keep the old path.
    std::filesystem::rename(s.dir.path, away);
    s.down();
    // Moved back so that the rest of the script and the end of `dir` find the folder under its own
    // name again.
    std::filesystem::rename(away, s.dir.path);
    s.quit(true);
    compareWithKept("down_fails", s.str());
}
