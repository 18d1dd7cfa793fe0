#include "files/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#endif

namespace arvelin::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& cause) {
    throw FileError(what + " \"" + path + "\": " + cause);
}

}  // namespace

#ifdef _WIN32

// On Windows QSaveFile does what we need: a temporary file beside the target,
// renamed over it on commit. Links are rare there and get no handling of their own.
struct AtomicFile::Impl {
    std::string path;
    QSaveFile file;
    bool committed = false;
    explicit Impl(const std::string& p) : path(p), file(QString::fromStdString(p)) {}
};

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.exists() && !info.isWritable())
        fail("Cannot write", path, "the file is read-only");
    impl_->file.setDirectWriteFallback(false);
    if (!impl_->file.open(QIODevice::WriteOnly))
        fail("Cannot create", path, impl_->file.errorString().toStdString());
}

AtomicFile::~AtomicFile() {
    if (!impl_->committed) impl_->file.cancelWriting();
}

void AtomicFile::write(std::string_view bytes) {
    if (impl_->committed) fail("Cannot write", impl_->path, "the file is already committed");
    if (impl_->file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        fail("Cannot write", impl_->path, impl_->file.errorString().toStdString());
}

void AtomicFile::commit() {
    if (impl_->committed) fail("Cannot write", impl_->path, "the file is already committed");
    if (!impl_->file.commit())
        fail("Cannot write", impl_->path, impl_->file.errorString().toStdString());
    impl_->committed = true;
}

// QSaveFile names and removes its own temporary files.
void failWritesPastTheFileSizeLimit() {}
bool isTemporaryFileOf(const std::string&, const std::string&, long*) { return false; }
std::vector<std::string> removeStaleTemporaryFiles(const std::string&, const std::vector<std::string>&) { return {}; }

#else

// POSIX rather than QSaveFile, because QSaveFile resolves a symbolic link and
// rewrites the file it points to (a result written "into" a link could land in
// some other folder), and it replaces a read-only file without a word.
//
// The temporary file is opened with O_EXCL under a random name in the target's
// folder, so the rename stays within one file system and is atomic; rename()
// replaces a link itself, never what it points to.
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr char kTempMark[] = ".arvelin-tmp.";
constexpr std::size_t kSuffixLength = 6;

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

std::string randomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kSuffixLength, ' ');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

struct AtomicFile::Impl {
    std::string path;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
    bool failed = false;
    std::string buffer;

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

    void checkUsable() const {
        if (committed) fail("Cannot write", path, "the file is already committed");
        if (failed) fail("Cannot write", path, "an earlier write failed");
    }
};

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.path = path;
    if (path.empty() || path.back() == '/') fail("Cannot write", path, "no file name given");

    struct stat st {};
    bool existed = false;
    if (::lstat(path.c_str(), &st) == 0) {
        existed = true;
        refuseReadOnly(path, st);
    } else if (errno != ENOENT) {
        fail("Cannot write", path, osError(errno));
    }

    for (int attempt = 0; d.fd < 0; ++attempt) {
        d.tempPath = path + kTempMark + std::to_string(::getpid()) + "." + randomSuffix();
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

void AtomicFile::commit() {
    Impl& d = *impl_;
    d.checkUsable();
    d.flushBuffer();
    // The data must be on disk before the rename makes it the file; otherwise
    // a crash could leave a complete-looking name over an empty file.
    if (::fsync(d.fd) != 0) d.failWith("Cannot write", errno);
    const int fd = std::exchange(d.fd, -1);
    if (::close(fd) != 0) d.failWith("Cannot write", errno);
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

void writeWholeFile(const std::string& path, std::string_view content) {
    AtomicFile file(path);
    file.write(content);
    file.commit();
}

}  // namespace arvelin::files
