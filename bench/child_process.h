// Runs a piece of work in a forked child process, so its peak resident
// memory is its own, and brings back the text it returns.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace arvelin::bench {

struct ChildReport {
    std::string text;       // what the work returned, or "FAILED: ..." when it threw
    long peakKb = 0;        // peak resident memory of the child
    // CPU seconds (user + system) of the child and of the programs it ran
    // and waited for: robust where wall time suffers from a loaded machine.
    double cpuSeconds = 0;
    std::string ending;     // "" after a normal exit, else how the child ended
};

inline double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// CPU seconds (user + system) this process has used so far.
inline double cpuSecondsSoFar() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

inline ChildReport runInChild(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("FAILED: ") + e.what();
        }
        for (char& c : text)
            if (c == '\n') c = '|';
        if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    ChildReport report;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    report.peakKb = ru.ru_maxrss;
    report.cpuSeconds = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    if (WIFSIGNALED(status))
        report.ending = "killed by signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report.ending = "ended with status " + std::to_string(WEXITSTATUS(status));
    return report;
}

// Runs a shell command; throws when it does not end with status 0.
inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Lines of a file a peer wrote (0 when it cannot be read).
inline long long countLines(const std::string& path) {
    long long n = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;)
            for (std::size_t i = 0; i < k; ++i) n += buf[i] == '\n';
        std::fclose(f);
    }
    return n;
}

}  // namespace arvelin::bench
