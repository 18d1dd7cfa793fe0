// The target data window on the Win32 API: the rows of the target query in
// a list view that asks for the rows it shows, and their export to
// "targetdata1.txt". Shown modally over the main window; "Close" is the
// only way out.
#pragma once

#include "controls.h"
#include "prompts.h"
#include "workflow/target_rows.h"
#include "workflow/target_window.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace arvelin::win {

class TForm2 : public FormMessages {
public:
    // outputFolder ends with its separator ("c:\temp\").
    TForm2(Prompts& prompts, std::string outputFolder, HWND owner);
    ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // Shows `rows` (nullptr: the target query gave none) until the window
    // is closed; the owner is disabled meanwhile.
    void showModal(const workflow::TargetRows* rows);
    // Ends a showing at once, as the tool is ending.
    void closeNow();

    HWND handle() const { return hwnd_; }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Controls, named as the user knows them.
    HWND ButtonClose = nullptr;
    HWND DBGrid1 = nullptr;   // column 0 marks the current row; the fields follow
    HWND Panel1 = nullptr;
    HWND ButtonExc1 = nullptr;
    HWND LabelWait = nullptr;
    HWND LabelProgress = nullptr;   // the share an export has written, beside LabelWait

    // Sets every field column of the grid to its widest value text + 20
    // pixels in the grid's own font (titles are not measured; no records: 20).
    void FitGrid(HWND grid);

    void FormShow();
    void ButtonExc1Click();
    void ButtonCloseClick();

private:
    class WindowFront;

    LRESULT gridNotice(NMHDR* notice);
    void setData(const workflow::TargetRows* rows);
    void setCurrentRow(int row);
    std::vector<std::size_t> visibleColumnOrder() const;

    HWND hwnd_ = nullptr;
    HWND owner_ = nullptr;
    Prompts& prompts_;
    std::string outputFolder_;
    HFONT waitFont_ = nullptr;
    const workflow::TargetRows* rows_ = nullptr;
    int currentRow_ = -1;
    bool closed_ = true;
    std::wstring cellText_;   // the cell the list view asked for last
    const std::atomic<std::int64_t>* written_ = nullptr;
    workflow::TargetWindow window_;
};

}  // namespace arvelin::win
