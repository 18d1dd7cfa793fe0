#include "files/grid_text_file.h"

#include "files/atomic_file.h"
#include "files/text_encoding.h"

#include <algorithm>
#include <charconv>
#include <new>

namespace arvelin::files {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Rows are gathered into chunks of about this size before they go to the file,
// so the writer makes few large system calls and never holds the whole text.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

bool needsQuotes(std::string_view cell) {
    return std::any_of(cell.begin(), cell.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 32 || c == '"' || c == ',';
    });
}

void appendNumberLine(std::string& out, std::size_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
    out.append(kLineEnd);
}

void appendField(std::string& out, std::string_view cell) {
    if (!needsQuotes(cell)) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (;;) {
        const auto quote = cell.find('"');
        if (quote == std::string_view::npos) break;
        out.append(cell.substr(0, quote + 1));
        out.push_back('"');
        cell.remove_prefix(quote + 1);
    }
    out.append(cell);
    out.push_back('"');
}

}  // namespace

void SaveStringGridToFile(const GridSource& grid, const std::string& path) try {
    const std::size_t rows = grid.rowCount();
    const std::size_t columns = grid.columnCount();

    AtomicFile file(path);
    std::string chunk;
    chunk.reserve(kChunkSize + 4096);
    std::string scratch;

    // Whether the file is to start with the UTF-8 mark is known only from
    // all its cells, before the first byte is written.
    bool beyondAscii = false;
    if (kMarksUtf8)
        for (std::size_t r = 0; r < rows && !beyondAscii; ++r)
            for (std::size_t c = 0; c < columns && !beyondAscii; ++c) beyondAscii = !isAscii(grid.cell(r, c, scratch));
    chunk.append(fileStart(beyondAscii));
    appendNumberLine(chunk, rows);
    appendNumberLine(chunk, columns);
    for (std::size_t r = 0; r < rows; ++r) {
        if (columns == 1) {
            const std::string_view cell = grid.cell(r, 0, scratch);
            if (cell.empty())
                chunk.append("\"\"");
            else
                appendField(chunk, cell);
        } else {
            for (std::size_t c = 0; c < columns; ++c) {
                if (c > 0) chunk.push_back(',');
                appendField(chunk, grid.cell(r, c, scratch));
            }
        }
        chunk.append(kLineEnd);
        if (chunk.size() >= kChunkSize) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.commit();
} catch (const std::bad_alloc&) {
    failForMemory(path);
}

}  // namespace arvelin::files
