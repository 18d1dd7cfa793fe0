#include "workflow/target_export.h"

#include "files/atomic_file.h"
#include "files/text_encoding.h"

#include <new>

namespace arvelin::workflow {

void writeTargetData(const db::ResultTable* table, const std::vector<std::size_t>& columns,
                     const std::string& path, std::atomic<std::int64_t>* rowsWritten) try {
    // Lines are gathered into pieces of a few megabytes; the file writes a
    // piece that large straight through, without copying it once more.
    constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
    files::AtomicFile file(path);
    std::string piece;
    piece.reserve(kPieceBytes + 64 * 1024);

    const std::size_t rows = table ? table->rowCount() : 0;
    // The UTF-8 mark goes first when any name or value goes beyond ASCII.
    bool beyondAscii = false;
    if (files::kMarksUtf8 && table) {
        for (std::size_t c : columns) beyondAscii = beyondAscii || !files::isAscii(table->columnName(c));
        for (std::size_t r = 0; r < rows && !beyondAscii; ++r)
            for (std::size_t c : columns) beyondAscii = beyondAscii || !files::isAscii(table->text(r, c));
    }
    piece.append(files::fileStart(beyondAscii));
    if (table) {
        for (std::size_t c : columns) piece.append(table->columnName(c)).push_back(';');
    }
    piece.append("\r\n");

    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c : columns) piece.append(table->text(r, c)).push_back(';');
        piece.append("\r\n");
        if (piece.size() >= kPieceBytes) {
            file.write(piece);
            piece.clear();
            if (rowsWritten) rowsWritten->store(static_cast<std::int64_t>(r + 1), std::memory_order_relaxed);
        }
    }
    file.write(piece);
    file.commit();
    if (rowsWritten) rowsWritten->store(static_cast<std::int64_t>(rows), std::memory_order_relaxed);
} catch (const std::bad_alloc&) {
    files::failForMemory(path);
}

}  // namespace arvelin::workflow
