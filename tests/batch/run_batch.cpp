#include "run_batch.h"

#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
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
    // cmd.exe takes the line; the outer quotes keep the inner ones. Named
    // in full: std::quoted, found through the std::string arguments, would
    // take the call otherwise.
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies
    // for " " + std::string.
    std::string line = test::quoted(program);
    for (const auto& a : args) line.append(" ").append(test::quoted(a));
    line.append(" >").append(test::quoted(outFile.string())).append(" 2>").append(test::quoted(errFile.string()));
    run.status = std::system(test::quoted(line).c_str());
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
    // The program's streams are text streams: Windows ends their lines with
    // CR LF, which the expectations, written once for every system, spell
    // "\n".
    for (std::string* text : {&run.out, &run.err})
        for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
#endif
    return run;
}

}  // namespace arvelin::test
