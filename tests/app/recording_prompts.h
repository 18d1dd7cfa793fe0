// Answers the windows' questions from a script and records every message
// and question in the order shown.
#pragma once

#include "app/prompts.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace arvelin::test {

class RecordingPrompts : public app::Prompts {
public:
    struct Shown {
        std::string kind;     // "message" or "question"
        std::string caption;  // questions only
        std::string text;
        std::string detail;
    };

    void message(const QString& text, const QString& detail = {}) override {
        shown.push_back({"message", {}, text.toStdString(), detail.toStdString()});
        if (onMessage) onMessage(text.toStdString());
    }
    bool question(const QString& caption, const QString& text) override {
        shown.push_back({"question", caption.toStdString(), text.toStdString(), {}});
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : shown) out.push_back(s.text);
        return out;
    }

    std::vector<Shown> shown;
    std::deque<bool> answers;
    // Runs while a message is "open" (to look at the window at that moment).
    std::function<void(const std::string&)> onMessage;
};

}  // namespace arvelin::test
