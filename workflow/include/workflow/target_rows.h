// The rows of the target query as "Target" read them, for whoever shows or
// exports them: read-only texts, one per cell ("" for NULL), and the column
// names as the driver reports them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::db {
class ResultTable;
}

namespace arvelin::workflow {

class TargetRows {
public:
    TargetRows();   // no columns, no rows
    explicit TargetRows(db::ResultTable&& table);
    TargetRows(TargetRows&&) noexcept;
    TargetRows& operator=(TargetRows&&) noexcept;
    ~TargetRows();

    std::size_t rowCount() const;
    std::size_t columnCount() const;
    // Two columns may carry the same name.
    const std::string& columnName(std::size_t column) const;
    // Valid as long as the rows live.
    std::string_view text(std::size_t row, std::size_t column) const;
    bool isNull(std::size_t row, std::size_t column) const;

private:
    // The table behind the rows, for the code of workflow/ that writes them.
    friend struct ToolInternals;

    std::unique_ptr<db::ResultTable> table_;
};

}  // namespace arvelin::workflow
