/*
 * Turns a point in time into local date and time text, both formatted from the same broken-down
 * time.
 */
#include "workflow/stamp.h"

#include <ctime>

namespace arvelin::workflow {

std::string stampAt(std::chrono::system_clock::time_point when, const db::TextFormats& f) {
    // Rounded down first, because to_time_t itself may either round or truncate, depending on the
    // library.
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm local{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order.
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    return db::formatDate(local, f) + ' ' + db::formatTime(local, f);
}

std::string NowStamp() {
    return stampAt(std::chrono::system_clock::now());
}

}  // namespace arvelin::workflow
