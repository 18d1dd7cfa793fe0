/*
 * Builds the progress text from atomic counters, so it can be called while a step is still
 * running. Each counter is loaded separately, so the numbers in one text may come from slightly
 * different moments.
 */
#include "workflow/progress.h"

#include <string>

namespace arvelin::workflow {

namespace {

std::string thousands(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Works from the right, so that an inserted dot does not shift the positions still to come:
    // 1234567 becomes 1234.567, then 1.234.567. Stopping at 0 keeps 123 from turning into .123.
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, '.');
    return n < 0 ? "-" + digits : digits;
}

const char* stepCaption(Step step) {
    switch (step) {
    case Step::Comparing: return "Comparing...";
    case Step::StoringKeys: return "Storing...";
    case Step::ReadingKeys:
    case Step::ReadingTarget: break;
    }
    return "Reading...";
}

}  // namespace

std::string progressText(const Progress& progress) {
    const Step step = progress.step.load();
    const bool target = step == Step::StoringKeys || step == Step::ReadingTarget;
    std::string text = stepCaption(step);
    const std::int64_t first = target ? progress.targetRowsRead.load() : progress.firstKeysRead.load();
    text.append("\n1: ").append(thousands(first));
    text.append("\n2: ").append(thousands(progress.secondKeysRead.load()));
    if (const std::int64_t compared = progress.comparing.compared.load(); compared > 0) {
        text.append("\nCompared:\n").append(thousands(compared));
        text.append("\nMissing:\n").append(thousands(progress.comparing.differences.load()));
    }
    return text;
}

}  // namespace arvelin::workflow
