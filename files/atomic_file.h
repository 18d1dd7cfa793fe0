// Whole-file replacement: the content goes to a temporary file in the same
// folder, is flushed, and only then renamed over the target. A failure at any
// point leaves an earlier file of that name untouched.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Writes `content` as the whole new file. Throws FileError.
void writeWholeFile(const std::string& path, std::string_view content);

}  // namespace arvelin::files
