// The target data window: the rows of the target query in a grid, and their
// export to "targetdata1.txt" in the output folder. Shown modally by the main
// window; "Close" is the only way out.
#pragma once

#include "app/prompts.h"
#include "app/target_model.h"
#include "workflow/target_rows.h"
#include "workflow/target_window.h"

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QTableView;

namespace arvelin::app {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // outputFolder ends with its separator ("/tmp/", "c:\temp\").
    TForm2(Prompts& prompts, QString outputFolder, QWidget* parent = nullptr);
    ~TForm2() override;

    // The rows to show; nullptr when the target query is not open (empty
    // grid, no records). The table must stay alive while the window uses it.
    void setData(const workflow::TargetRows* table);
    int recordCount() const;
    TargetModel& model() { return model_; }
    const QString& outputFolder() const { return outputFolder_; }

    // Controls, named as the user knows them.
    QPushButton* ButtonClose;
    QTableView* DBGrid1;
    QFrame* Panel1;
    QPushButton* ButtonExc1;
    QLabel* LabelWait;
    QLabel* LabelProgress;   // the share an export has written, beside LabelWait

    // Sets every column of the grid to its widest value text + 20 pixels in
    // the grid's own font (titles are not measured; no records: 20).
    static void FitGrid(QTableView* grid);

public slots:
    void FormShow();
    void ButtonExc1Click();
    void ButtonCloseClick();

public:
    // Escape and the window manager's close ask for reject(): ignored.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class WindowFront;
    std::vector<std::size_t> visibleColumnOrder() const;

    Prompts& prompts_;
    QString outputFolder_;
    TargetModel model_;
    workflow::TargetWindow window_;
};

}  // namespace arvelin::app
