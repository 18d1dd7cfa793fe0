// Whole-file replacement: the content goes to a temporary file in the same
// folder, is flushed, and only then renamed over the target. A failure at any
// point leaves an earlier file of that name untouched. Paths are bytes as the
// system takes them; on Windows they are UTF-8 (and reach the system as UTF-16).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::files {

// The cause of a failed write, in the operating system's words.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);   // throws FileError
    ~AtomicFile();                                  // discards unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);             // buffered; throws FileError
    void commit();                                  // flush + rename; throws FileError

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Throws the FileError of a write of `path` that could not get the memory
// it needed: `Cannot write "<path>": not enough memory`. The writers turn
// std::bad_alloc into it, so it is reported as the failure of that file.
[[noreturn]] void failForMemory(const std::string& path);

// Writes `content` as the whole new file. Throws FileError.
void writeWholeFile(const std::string& path, std::string_view content);

// A process that writes past its file size limit (ulimit -f) is ended by the
// kernel's SIGXFSZ without a word, leaving its temporary file behind. With the
// signal ignored the write fails with EFBIG and is reported like any other
// failed write. Called once at program start.
void failWritesPastTheFileSizeLimit();

// For the tool to end at once (a signal that logging out or shutting down
// sends): every write of the process, the running ones and all later ones,
// fails at its next step with FileError, and a failed write removes its
// temporary file, so nothing is left behind and no file is replaced.
// Async-signal-safe: a signal handler may call it.
void stopWriting() noexcept;
bool writingStopped() noexcept;
// Lets writes run again after stopWriting(), for a caller that knows no
// write of the process is running (between two steps of its own thread)
// and must still leave the files of work that was finished.
void resumeWriting() noexcept;

// The temporary file of a write is named after its target, a mark of this
// tool and the writing process: "<target>.arvelin-tmp.<pid>.<random>".
bool isTemporaryFileOf(const std::string& fileName, const std::string& targetName, long* writerPid = nullptr);

// Removes the temporary files that an earlier run of this tool left in
// `folder` beside the files `names` (a killed process cannot remove its own).
// Only names of exactly that pattern are touched, only in that folder, and
// never one whose writing process still runs. Returns the paths removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& folder, const std::vector<std::string>& names);

}  // namespace arvelin::files
