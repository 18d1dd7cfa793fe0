// The main window: start-up, the four buttons and the result grid.
#pragma once

#include "app/prompts.h"
#include "app/result_grid_model.h"
#include "workflow/result_grid.h"
#include "workflow/tool.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace arvelin::workflow {
class EndWatch;
}
namespace arvelin::app {
class TForm2;
}

namespace arvelin::app {

class TForm1 : public QWidget {
    Q_OBJECT
    // Before the tool: it watches the end of the tool's session too.
    std::unique_ptr<workflow::EndWatch> endWatch_;
    // The tool's state and work; the window shows what it reports.
    workflow::Tool tool_;

public:
    // outputFolder ends with its separator ("/tmp/", "c:\temp\"); dsnPath is
    // the file data source the session connects through.
    TForm1(Prompts& prompts, QString outputFolder, std::string dsnPath, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as the user knows them.
    QPushButton* ButtonQuit;
    QTableView* StringGrid1;
    QPushButton* ButtonCheck;
    QPushButton* ButtonDown1;
    QFrame* Panel1;
    QPushButton* ButtonSol1;
    QLabel* LabelStartL;
    QLabel* LabelStart;
    QLabel* LabelStopL;
    QLabel* LabelStop;
    QLabel* Label1;
    QLabel* LabelVS1;
    QLabel* LabelVS2;
    QLabel* LabelWait;
    QLabel* LabelProgress;   // what a run has done so far, left of the grid

    // The tool's state and work, as the window shows it.
    const workflow::Tool& tool() const { return tool_; }
    workflow::Tool& tool() { return tool_; }
    const workflow::ResultGrid& grid() const { return tool_.grid(); }
    ResultGridModel& gridModel() { return model_; }
    TForm2* form2() { return form2_; }
    const QString& outputFolder() const { return outputFolder_; }
    bool endRequested() const { return endRequested_; }
    // Stopped work is stopping: the tool ends as soon as the handler that
    // runs has returned.
    bool ending() const { return ending_; }
    // How long stopped work may take to return before the process ends
    // without it.
    static constexpr std::chrono::seconds kStopGrace{10};
    // Replaces the clock behind NowStamp (tests take fixed stamps).
    void setStampSource(std::function<std::string()> source) { tool_.setStampSource(std::move(source)); }

public slots:
    void FormShow();
    // While work waits on the database: asks whether to stop it, and stops
    // it and ends the tool on Yes.
    void ButtonQuitClick();
    void ButtonCheckClick();
    void ButtonDown1Click();
    void ButtonSol1Click();
    // SIGTERM, SIGHUP or SIGINT came (the file writes were stopped in the
    // signal's handler): the work that runs is stopped without a question
    // and the tool ends; should the stopped work not return within
    // kStopGrace, the process ends by `signal` without it.
    void endBySignal(int signal);

signals:
    // The tool is to end once the current handler has returned.
    void applicationEndRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class WindowFront;

    void makeControls();
    void makeGrid();
    void showProgress();
    // Runs `work` off the window's thread as runBusy does, with "Quit"
    // enabled for stopping it.
    void waitOnDatabase(const std::function<void()>& work, const std::function<void()>& tick = {});
    void askToStop();
    void stopWork(int signal);
    void requestEnd();
    void setCaption(QLabel* label, const QString& text);
    // Runs one of the tool's actions with the window as its front end.
    void act(void (workflow::Tool::*action)(workflow::FrontEnd&));

    EndingPrompts prompts_;
    QString outputFolder_;
    ResultGridModel model_;
    const workflow::Progress* progress_ = nullptr;   // the work's, while it is shown
    TForm2* form2_;
    bool shown_ = false;
    bool busy_ = false;
    bool waitingOnDatabase_ = false;
    bool ending_ = false;
    QTimer* endWhenIdle_;
    bool endRequested_ = false;
};

}  // namespace arvelin::app
