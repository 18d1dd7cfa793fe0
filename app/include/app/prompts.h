// Message boxes and questions go through this interface so the windows can
// be driven by tests that answer the questions and read the texts.
#pragma once

#include <QString>

class QWidget;

namespace arvelin::app {

class Prompts {
public:
    virtual ~Prompts() = default;
    // A modal message with an OK button; `detail` carries the cause of a failure.
    virtual void message(const QString& text, const QString& detail = {}) = 0;
    // A modal Yes/No question; true for Yes.
    virtual bool question(const QString& caption, const QString& text) = 0;
};

class MessageBoxPrompts : public Prompts {
public:
    explicit MessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void message(const QString& text, const QString& detail = {}) override;
    bool question(const QString& caption, const QString& text) override;

private:
    QWidget* parent_;
};

}  // namespace arvelin::app
