#include "run_batch.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace arvelin::test {

BatchRun runProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& dir) {
    const auto outFile = dir / "stdout.txt";
    const auto errFile = dir / "stderr.txt";
    BatchRun run;
#ifdef _WIN32
    // cmd.exe takes the line; the outer quotes keep the inner ones. The
    // arguments are UTF-8: the line goes over in UTF-16, so that one beyond
    // the ANSI code page reaches the program as it is.
    std::string line = "\"\"";
    line.append(program).append("\"");
    for (const auto& a : args) line.append(" \"").append(a).append("\"");
    line.append(" >\"").append(outFile.string()).append("\" 2>\"").append(errFile.string()).append("\"\"");
    const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), units);
    // 9009 is cmd.exe's own status when it could not start the program at
    // all ("Can't recognize ... as an internal or external command"), which
    // Wine's cmd.exe now and then says of a program that is there, on a
    // busy machine: the program never ran, so it is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(500 * static_cast<DWORD>(attempt));
        run.status = _wsystem(wide.c_str());
        if (run.status != 9009) break;
    }
#else
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
#endif
    run.out = readFile(outFile);
    run.err = readFile(errFile);
#ifdef _WIN32
    // The console streams end their lines with CR LF there.
    for (std::string* text : {&run.out, &run.err}) {
        std::string plain;
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) plain += (*text)[i];
        *text = std::move(plain);
    }
#endif
    return run;
}

}  // namespace arvelin::test
