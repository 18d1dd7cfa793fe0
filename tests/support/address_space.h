// Running out of memory on purpose: work runs in a forked child process, and
// the child's address space is limited as `ulimit -v` limits a program, so a
// failure to get memory can be provoked at a chosen moment and what the code
// under test made of it is brought back as text. Linux only (the limit is
// taken from /proc/self/status).
#pragma once

#if defined(__linux__)

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

namespace arvelin::test {

// AddressSanitizer and ThreadSanitizer reserve their memory up front and end
// the program when an allocation fails, so under them a limit cannot make the
// code see a failure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceLimitWorks = false;
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Every thread of a test program that includes this takes its memory from
// the one main malloc arena (set before main, while no other thread runs).
// The C library would otherwise give threads arenas of their own, each with
// 64 MiB of address space reserved, and a child process inherits them: code
// on a thread there could grow inside them whatever the limit.
inline const int kOneMallocArena = ::mallopt(M_ARENA_MAX, 1);

// The address space the process uses now, in bytes.
inline std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// From now on the address space may grow by at most `headroom` bytes over
// what is in use (the soft limit; liftAddressSpaceLimit() takes it back).
// Blocks of 64 KiB and more that the heap holds free would serve the code
// without the address space growing, more or fewer of them depending on
// what ran before: they are taken first (and never given back), so that the
// headroom is all there is for such blocks.
inline bool limitAddressSpace(std::size_t headroom) {
    const std::size_t inUse = addressSpaceInUse();
    for (int i = 0; i < (1 << 16); ++i) {
        void* block = std::malloc(64 * 1024);
        if (block && addressSpaceInUse() == inUse) continue;
        std::free(block);   // the first one the heap did not have
        break;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = addressSpaceInUse() + headroom;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

inline void liftAddressSpaceLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_AS, &limit);
}

// Runs `work` in a child process and returns the text it returned; when the
// child ended otherwise, a text saying how ("ended by signal 6", "threw: ...").
// So that a limit is met where the test means it to be, and not at a moment
// that depends on what earlier tests freed, blocks of 64 KiB and more come
// straight from the system in the child, and free memory kept at the top of
// the heap is given back first.
inline std::string inChildProcess(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(fds[0]);
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        ::malloc_trim(0);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(2);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return text + "ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text + "ended with status " + std::to_string(WEXITSTATUS(status));
    return text;
}

}  // namespace arvelin::test

#endif
