#include "files/atomic_file.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#ifdef _WIN32
#include "base/utf16.h"

#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <random>

namespace arvelin::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& cause) {
    throw FileError(what + " \"" + path + "\": " + cause);
}

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr char kTempMark[] = ".arvelin-tmp.";
constexpr std::size_t kSuffixLength = 6;

std::string randomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kSuffixLength, ' ');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

// "<target>.arvelin-tmp.<pid>.<random>" (see isTemporaryFileOf).
std::string temporaryPathOf(const std::string& target, unsigned long pid) {
    return target + kTempMark + std::to_string(pid) + "." + randomSuffix();
}

// Set from a signal handler: a lock-free atomic is all such a handler may touch.
std::atomic<bool> writesStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void failIfWritingStopped(const std::string& path) {
    if (writesStopped.load(std::memory_order_acquire)) fail("Cannot write", path, "the tool is ending");
}

// What the implementations for both kinds of system hold alike.
struct WriteState {
    std::string path;
    bool committed = false;
    bool failed = false;
    std::string buffer;

    void checkUsable() {
        if (committed) fail("Cannot write", path, "the file is already committed");
        if (failed) fail("Cannot write", path, "an earlier write failed");
        if (writesStopped.load(std::memory_order_acquire)) {
            failed = true;
            failIfWritingStopped(path);
        }
    }
};

}  // namespace

#ifdef _WIN32

// Win32 calls with UTF-16 names, under the same rules as the POSIX branch
// below: the temporary file lies beside the target (so the rename stays on one
// volume), its data is flushed before the rename, a read-only target is
// refused, and a link is replaced as a link instead of writing where it points.
// Paths arrive as UTF-8, the way the tool holds all its text.
namespace {

// The system's text for an error code, e.g. "Access is denied."
std::string osError(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? base::utf8FromWide(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!message.empty() && static_cast<unsigned char>(message.back()) <= 32) message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(err);
    return message;
}

// Refused rather than converted when not UTF-8: the conversion would put
// U+FFFD in place of the bytes that are not text and write to a file of
// another name.
std::wstring widePath(const std::string& path) {
    if (!base::isUtf8(path)) fail("Cannot write", path, "the name is not valid UTF-8");
    return base::wideFromUtf8(path);
}

bool isLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace

struct AtomicFile::Impl : WriteState {
    std::wstring wideTarget;
    std::wstring wideTemp;
    HANDLE handle = INVALID_HANDLE_VALUE;

    ~Impl() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        if (!committed && !wideTemp.empty()) DeleteFileW(wideTemp.c_str());
    }

    [[noreturn]] void failWith(const char* what, DWORD err) {
        failed = true;
        fail(what, path, osError(err));
    }

    void writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const DWORD piece = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
            DWORD written = 0;
            if (!WriteFile(handle, data, piece, &written, nullptr)) failWith("Cannot write", GetLastError());
            data += written;
            size -= written;
        }
    }

    void flushBuffer() {
        writeAll(buffer.data(), buffer.size());
        buffer.clear();
    }

    // Puts the finished temporary file in the target's place with one
    // rename, which replaces a link itself, never the file it points to.
    // Not ReplaceFileW: Wine's moves the old file aside first, so for a
    // moment there is no file, and leaves that copy behind when it fails.
    void replaceTarget() {
        if (!MoveFileExW(wideTemp.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            failWith("Cannot replace", GetLastError());
    }
};

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.path = path;
    if (path.empty() || path.back() == '/' || path.back() == '\\') fail("Cannot write", path, "no file name given");
    failIfWritingStopped(path);
    d.wideTarget = widePath(path);

    const DWORD attributes = GetFileAttributesW(d.wideTarget.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        // A missing folder is reported when the temporary file cannot be made there.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) fail("Cannot write", path, osError(err));
    } else if (!isLink(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // The rename would refuse too, but only after the whole content was
        // written; the user's "keep this" is honoured before anything is.
        fail("Cannot write", path, osError(ERROR_ACCESS_DENIED) + " (the file is read-only)");
    }

    for (int attempt = 0; d.handle == INVALID_HANDLE_VALUE; ++attempt) {
        d.wideTemp = widePath(temporaryPathOf(path, GetCurrentProcessId()));
        d.handle = CreateFileW(d.wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (d.handle == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
            d.wideTemp.clear();  // nothing of ours to remove
            fail("Cannot create a file beside", path, osError(err));
        }
    }
    // A replaced file keeps its attributes (hidden, archive, ...).
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES && !isLink(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & kept) != 0 && !SetFileAttributesW(d.wideTemp.c_str(), attributes & kept))
        fail("Cannot set the attributes of", path, osError(GetLastError()));
    d.buffer.reserve(kBufferSize);
}

void AtomicFile::commit() {
    Impl& d = *impl_;
    d.checkUsable();
    d.flushBuffer();
    // The data must be on disk before the rename makes it the file; otherwise
    // a crash could leave a complete-looking name over an empty file.
    if (!FlushFileBuffers(d.handle)) d.failWith("Cannot write", GetLastError());
    const HANDLE handle = std::exchange(d.handle, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) d.failWith("Cannot write", GetLastError());
    d.checkUsable();   // stopped while the data went to disk: the old file stays
    d.replaceTarget();
    d.committed = true;
}

// Windows has no signal for a file size limit; a write there fails on its own.
void failWritesPastTheFileSizeLimit() {}

namespace {

// Whether the process that wrote a temporary file has ended. One that still
// runs, or that this process may not ask about, may still be writing.
bool processHasEnded(long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;   // no process of that number
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

}  // namespace

std::vector<std::string> removeStaleTemporaryFiles(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '\\';
    std::wstring pattern;
    try {
        pattern = widePath(base + "*");
    } catch (const FileError&) {
        return removed;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return removed;
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        const std::string name = arvelin::base::utf8FromWide(entry.cFileName);
        for (const std::string& target : names) {
            long pid = 0;
            if (!isTemporaryFileOf(name, target, &pid)) continue;
            if (!processHasEnded(pid)) break;
            const std::string path = base + name;
            if (DeleteFileW(widePath(path).c_str())) removed.push_back(path);
            break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return removed;
}

#else

// POSIX rather than QSaveFile, because QSaveFile resolves a symbolic link and
// rewrites the file it points to (a result written "into" a link could land in
// some other folder), and it replaces a read-only file without a word.
//
// The temporary file is opened with O_EXCL under a random name in the target's
// folder, so the rename stays within one file system and is atomic; rename()
// replaces a link itself, never what it points to.
namespace {

std::string osError(int err) { return std::strerror(err); }

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A read-only target is the user's way of saying "keep this". rename() only
// needs write access to the folder, so it would replace the file anyway; we
// refuse here instead. access() alone is not enough: for root it reports every
// file as writable, so a file with no write bit for anyone is refused as well.
void refuseReadOnly(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;  // a link is replaced as a link; a folder fails at rename
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        fail("Cannot write", path, osError(EACCES) + " (the file is read-only)");
    if (::access(path.c_str(), W_OK) != 0 && errno == EACCES)
        fail("Cannot write", path, osError(EACCES));
}

}  // namespace

struct AtomicFile::Impl : WriteState {
    std::string tempPath;
    int fd = -1;

    ~Impl() {
        if (fd >= 0) ::close(fd);
        if (!committed && !tempPath.empty()) ::unlink(tempPath.c_str());
    }

    [[noreturn]] void failWith(const char* what, int err) {
        failed = true;
        fail(what, path, osError(err));
    }

    void writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                failWith("Cannot write", errno);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    void flushBuffer() {
        writeAll(buffer.data(), buffer.size());
        buffer.clear();
    }
};

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.path = path;
    if (path.empty() || path.back() == '/') fail("Cannot write", path, "no file name given");
    failIfWritingStopped(path);

    struct stat st {};
    bool existed = false;
    if (::lstat(path.c_str(), &st) == 0) {
        existed = true;
        refuseReadOnly(path, st);
    } else if (errno != ENOENT) {
        fail("Cannot write", path, osError(errno));
    }

    for (int attempt = 0; d.fd < 0; ++attempt) {
        d.tempPath = temporaryPathOf(path, static_cast<unsigned long>(::getpid()));
        // 0666 lets the umask decide the mode of a new file, as for any other.
        d.fd = ::open(d.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (d.fd < 0) {
            const int err = errno;
            if (err == EEXIST && attempt < 100) continue;
            d.tempPath.clear();  // nothing of ours to remove
            fail("Cannot create a file beside", path, osError(err));
        }
    }
    // A replaced file keeps its permissions.
    if (existed && S_ISREG(st.st_mode) && ::fchmod(d.fd, st.st_mode & 0777) != 0)
        fail("Cannot set the permissions of", path, osError(errno));
    d.buffer.reserve(kBufferSize);
}

void AtomicFile::commit() {
    Impl& d = *impl_;
    d.checkUsable();
    d.flushBuffer();
    // The data must be on disk before the rename makes it the file; otherwise
    // a crash could leave a complete-looking name over an empty file.
    if (::fsync(d.fd) != 0) d.failWith("Cannot write", errno);
    const int fd = std::exchange(d.fd, -1);
    if (::close(fd) != 0) d.failWith("Cannot write", errno);
    d.checkUsable();   // stopped while the data went to disk: the old file stays
    if (::rename(d.tempPath.c_str(), d.path.c_str()) != 0) d.failWith("Cannot replace", errno);
    d.committed = true;
    // Make the rename itself durable. Some file systems refuse fsync on a
    // folder; the file is already in place then, so that is not a failure.
    const int dir = ::open(folderOf(d.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void failWritesPastTheFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> removeStaleTemporaryFiles(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        for (const std::string& target : names) {
            long pid = 0;
            if (!isTemporaryFileOf(name, target, &pid)) continue;
            // A writer that still runs (or a process that took over its
            // number) may still be writing it: leave it.
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) break;
            struct stat st {};
            const std::string path = base + name;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::unlink(path.c_str()) == 0)
                removed.push_back(path);
            break;
        }
    }
    ::closedir(dir);
    return removed;
}

#endif

void stopWriting() noexcept { writesStopped.store(true, std::memory_order_release); }

bool writingStopped() noexcept { return writesStopped.load(std::memory_order_acquire); }

void resumeWriting() noexcept { writesStopped.store(false, std::memory_order_release); }

bool isTemporaryFileOf(const std::string& fileName, const std::string& targetName, long* writerPid) {
    const std::string head = targetName + kTempMark;
    if (fileName.size() <= head.size() + kSuffixLength + 1 || fileName.compare(0, head.size(), head) != 0)
        return false;
    const std::size_t dot = fileName.size() - kSuffixLength - 1;
    if (fileName[dot] != '.') return false;
    const std::string pid = fileName.substr(head.size(), dot - head.size());
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    for (std::size_t i = dot + 1; i < fileName.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(fileName[i]))) return false;
    if (writerPid) *writerPid = std::stol(pid);
    return true;
}

AtomicFile::~AtomicFile() = default;

void AtomicFile::write(std::string_view bytes) {
    Impl& d = *impl_;
    d.checkUsable();
    if (d.buffer.size() + bytes.size() <= kBufferSize) {
        d.buffer.append(bytes);
        return;
    }
    d.flushBuffer();
    if (bytes.size() >= kBufferSize)
        d.writeAll(bytes.data(), bytes.size());  // large pieces skip the copy
    else
        d.buffer.append(bytes);
}

void failForMemory(const std::string& path) { fail("Cannot write", path, "not enough memory"); }

void writeWholeFile(const std::string& path, std::string_view content) try {
    AtomicFile file(path);
    file.write(content);
    file.commit();
} catch (const std::bad_alloc&) {
    failForMemory(path);
}

}  // namespace arvelin::files
