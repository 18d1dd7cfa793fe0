// How long writing a result grid of ten million differences takes, against
// the same bytes prebuilt in memory and written with plain buffered writes.
//
//   bench_grid_file [differences] [folder]     (defaults: 10000000, /tmp)
#include "files/grid_text_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using arvelin::files::GridSource;
using Clock = std::chrono::steady_clock;

// The grid's row count and the peer's closing loop both use this count. If they differed, the two
// files could not match.
constexpr std::size_t kEmptyTail = 4999;

// Row 0 is the heading; rows 1..n hold a running number and a 12-digit key;
// then the empty rows that the result grid keeps at its end.
class BenchGrid : public GridSource {
public:
    explicit BenchGrid(std::size_t differences) : differences_(differences) {}
    std::size_t rowCount() const override { return 1 + differences_ + kEmptyTail; }
    std::size_t columnCount() const override { return 2; }
    // The view returned for rows 1 and up points into `scratch`, so it holds only until the next
    // call that reuses the same string. Heading cells are literals and leave `scratch` alone.
    std::string_view cell(std::size_t row, std::size_t column, std::string& scratch) const override {
        if (row == 0) return column == 0 ? "NR" : "VKONTO";
        // Also covers zero differences, where row 1 already belongs to the empty tail.
        if (row > differences_) return {};
        return column == 0 ? number(row, scratch) : key(row, scratch);
    }

    static std::string_view number(std::size_t n, std::string& scratch) {
        // A 64-bit number has at most 20 digits, so the conversion cannot run out of room.
        // `to_chars` writes no terminator, hence the copy up to `end`.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        scratch.assign(text, end);
        return scratch;
    }
    static std::string_view key(std::size_t n, std::string& scratch) {
        // 7919 shares no factor with 10^12, so keys repeat only after 10^12 rows. Row 1 gives
        // 000000007919, row 10000000 gives 079190000000.
        std::size_t k = (n * 7919) % 1000000000000ULL;
        scratch.assign(12, '0');
        // Digits go in from the right over the zeros, which leaves the padding in front. The
        // remainder above keeps k below 10^12, so at most 12 steps run and the index stays inside
        // the string.
        for (std::size_t i = 12; k > 0; k /= 10) scratch[--i] = static_cast<char>('0' + k % 10);
        return scratch;
    }

private:
    std::size_t differences_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The highest resident size the process has reached so far. It never falls, so a later reading
// includes whatever came before it.
long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // KiB on Linux
}

// A file that cannot be opened counts as different. Blocks are compared until both files give zero
// bytes together; a shorter file shows up as unequal counts.
bool sameFiles(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    static char ba[1 << 16], bb[1 << 16];
    while (same) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
        const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t differences = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string savedPath = folder + "/arvelin_bench_grid.txt";
    const std::string peerPath = folder + "/arvelin_bench_peer.txt";
    const BenchGrid grid(differences);

    auto start = Clock::now();
    arvelin::files::SaveStringGridToFile(grid, savedPath);
    const double saveSeconds = secondsSince(start);
    // Read before the peer's text exists, since that text would raise the peak for good.
    const long rssAfterSave = peakRssMiB();

    // The peer: the whole text built in memory first, then written out.
    start = Clock::now();
    std::string text;
    // With 8-digit numbers a row takes 8 + 1 + 12 + 2 = 23 bytes, so the default size fits without
    // regrowing, which would cost time and memory.
    text.reserve(24 * grid.rowCount());
    std::string a, b;
    // Total rows, heading and empty tail included, then the column count, then row 0.
    text += std::to_string(grid.rowCount()) + "\r\n2\r\nNR,VKONTO\r\n";
    for (std::size_t r = 1; r <= differences; ++r) {
        text += BenchGrid::number(r, a);
        text += ',';
        text += BenchGrid::key(r, b);
        text += "\r\n";
    }
    // An empty row still has two cells, so its comma stays.
    for (std::size_t r = 0; r < kEmptyTail; ++r) text += ",\r\n";
    const double buildSeconds = secondsSince(start);

    start = Clock::now();
    std::FILE* out = std::fopen(peerPath.c_str(), "wb");
    if (!out) return 1;
    static char buffer[1 << 20];
    // Has to come before the first write. The buffer is static because the stream uses it until
    // `fclose`.
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    for (std::size_t at = 0; at < text.size(); at += sizeof buffer)
        std::fwrite(text.data() + at, 1, std::min(sizeof buffer, text.size() - at), out);
    // Moves what is left in the stdio buffer to the kernel; otherwise `fsync` would miss it and
    // the write time would be too short.
    std::fflush(out);
    const double writeSeconds = secondsSince(start);
    start = Clock::now();
    fsync(fileno(out));  // the atomic writer syncs before its rename, so the peer does too
    std::fclose(out);
    const double syncSeconds = secondsSince(start);
    const long rssAfterPeer = peakRssMiB();

    const bool same = sameFiles(savedPath, peerPath);
    const double peerSeconds = writeSeconds + syncSeconds;
    std::printf("rows                      %zu (file %zu bytes, %.1f MiB)\n", grid.rowCount(), text.size(),
                text.size() / 1048576.0);
    std::printf("SaveStringGridToFile      %.3f s (cells made on the fly, fsync + rename included)\n", saveSeconds);
    std::printf("peer build in memory      %.3f s\n", buildSeconds);
    std::printf("peer fwrite               %.3f s\n", writeSeconds);
    std::printf("peer fsync                %.3f s\n", syncSeconds);
    // The save makes its cells while writing, so this ratio charges it for work the peer did
    // beforehand; the next one adds the peer's build time.
    std::printf("ratio save / peer write+fsync        %.2f\n", saveSeconds / peerSeconds);
    std::printf("ratio save / peer build+write+fsync  %.2f\n", saveSeconds / (buildSeconds + peerSeconds));
    std::printf("peak RSS after save       %ld MiB\n", rssAfterSave);
    std::printf("peak RSS after peer       %ld MiB\n", rssAfterPeer);
    std::printf("files identical           %s\n", same ? "yes" : "NO");
    std::remove(savedPath.c_str());
    std::remove(peerPath.c_str());
    // Exit code 2 means the contents differ, 1 that the peer file could not be opened.
    return same ? 0 : 2;
}
