// The main window on the Win32 API: start-up, the four buttons and the
// result grid, a list view that asks the tool for the rows it shows.
#pragma once

#include "controls.h"
#include "prompts.h"
#include "workflow/tool.h"

#include <chrono>
#include <memory>
#include <string>

namespace arvelin::workflow {
class EndWatch;
}

namespace arvelin::win {

class TForm2;

class TForm1 : public FormMessages {
    // Before the tool: it watches the end of the tool's session too.
    std::unique_ptr<workflow::EndWatch> endWatch_;
    // The tool's state and work; the window shows what it reports.
    workflow::Tool tool_;

public:
    // outputFolder ends with its separator ("c:\temp\"); dsnPath is the file
    // data source the session connects through.
    TForm1(std::string outputFolder, std::string dsnPath);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Shows the window; its start-up runs once the message loop runs.
    void show();

    HWND handle() const { return hwnd_; }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    const workflow::Tool& tool() const { return tool_; }

    // Controls, named as the user knows them.
    HWND ButtonQuit = nullptr;
    HWND StringGrid1 = nullptr;
    HWND ButtonCheck = nullptr;
    HWND ButtonDown1 = nullptr;
    HWND Panel1 = nullptr;
    HWND ButtonSol1 = nullptr;
    HWND LabelStartL = nullptr;
    HWND LabelStart = nullptr;
    HWND LabelStopL = nullptr;
    HWND LabelStop = nullptr;
    HWND Label1 = nullptr;
    HWND LabelVS1 = nullptr;
    HWND LabelVS2 = nullptr;
    HWND LabelWait = nullptr;
    HWND LabelProgress = nullptr;   // what a run has done so far, left of the grid

    // How long stopped work may take to return before the process ends
    // without it.
    static constexpr std::chrono::seconds kStopGrace{10};
    // How long stopped work may take when Windows ends the session: well
    // within the 5 s Windows grants, so the process ends by its own hand
    // with the work rolled back or dropped with the connection.
    static constexpr std::chrono::milliseconds kSessionEndGrace{3000};

    void FormShow();
    // While work waits on the database: asks whether to stop it, and stops
    // it and ends the tool on Yes.
    void ButtonQuitClick();
    void ButtonCheckClick();
    void ButtonDown1Click();
    void ButtonSol1Click();

private:
    class WindowFront;

    void makeControls();
    void makeGrid();
    void showProgress();
    void showGridRows();
    LRESULT gridNotice(NMHDR* notice);
    void waitOnDatabase(const std::function<void()>& work, const std::function<void()>& tick);
    void askToStop();
    // Stops the work that runs without a question, and the tool ends; `signal`
    // is how the process ends should the work not return in time.
    void stopWork(int signal);
    // Windows ends the session: the work is stopped and rolled back, and the
    // process ends before this returns.
    [[noreturn]] void endSession();
    void requestEnd();
    void act(void (workflow::Tool::*action)(workflow::FrontEnd&));
    void closeRequested();

    HWND hwnd_ = nullptr;
    Prompts prompts_;
    std::string outputFolder_;
    std::unique_ptr<TForm2> form2_;
    HFONT waitFont_ = nullptr;
    const workflow::Progress* progress_ = nullptr;   // the work's, while it is shown
    std::wstring cellText_;                           // the grid cell the list view asked for last
    bool busy_ = false;
    bool waitingOnDatabase_ = false;
    bool ending_ = false;
    bool endRequested_ = false;
};

}  // namespace arvelin::win
