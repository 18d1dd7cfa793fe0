// Message boxes and questions go through this interface so the windows can
// be driven by tests that answer the questions and read the texts.
#pragma once

#include "workflow/ending.h"

#include <QString>

class QDialog;
class QMessageBox;
class QWidget;

namespace arvelin::app {

class Prompts {
public:
    virtual ~Prompts() = default;
    // A modal message with an OK button; `detail` carries the cause of a failure.
    virtual void message(const QString& text, const QString& detail = {}) = 0;
    // A modal Yes/No question; true for Yes.
    virtual bool question(const QString& caption, const QString& text) = 0;
    // The tool is ending: a message or question that is open closes as if
    // answered OK or No, so the action behind it can run to its end.
    virtual void dismiss() {}
};

// Passes messages and questions on to `shown` until the tool is ending:
// silence() was called, or a signal's handler has stopped the file writes
// (before the window hears of the signal). Then nothing more is shown, and
// every question is answered No.
class EndingPrompts : public Prompts {
public:
    explicit EndingPrompts(Prompts& shown) : shown_(shown) {}
    // Nothing more is shown, and what is open closes.
    void silence() {
        silent_ = true;
        shown_.dismiss();
    }
    void message(const QString& text, const QString& detail = {}) override {
        if (!silent()) shown_.message(text, detail);
    }
    bool question(const QString& caption, const QString& text) override {
        return !silent() && shown_.question(caption, text);
    }

private:
    bool silent() const { return silent_ || workflow::endingBySignal(); }

    Prompts& shown_;
    bool silent_ = false;
};

class MessageBoxPrompts : public Prompts {
public:
    explicit MessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void message(const QString& text, const QString& detail = {}) override;
    bool question(const QString& caption, const QString& text) override;
    void dismiss() override;

private:
    // Shows `box` until it is answered or dismissed; its answer.
    int show(QMessageBox& box);

    QWidget* parent_;
    QDialog* open_ = nullptr;   // the box shown, while it is
};

}  // namespace arvelin::app
