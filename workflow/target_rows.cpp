/*
 * Owns a result table through a pointer and forwards the read calls to it. The moves and the
 * destructor are defined here because deleting the table needs its complete type.
 */
#include "workflow/target_rows.h"

#include "db/result_table.h"

namespace arvelin::workflow {

TargetRows::TargetRows() : table_(std::make_unique<db::ResultTable>()) {}
TargetRows::TargetRows(db::ResultTable&& table) : table_(std::make_unique<db::ResultTable>(std::move(table))) {}
TargetRows::TargetRows(TargetRows&&) noexcept = default;
TargetRows& TargetRows::operator=(TargetRows&&) noexcept = default;
TargetRows::~TargetRows() = default;

// A moved-from object has a null table and counts as 0 rows and 0 columns. The three accessors
// below dereference the pointer unchecked, so they must not be called then.
std::size_t TargetRows::rowCount() const { return table_ ? table_->rowCount() : 0; }
std::size_t TargetRows::columnCount() const { return table_ ? table_->columnCount() : 0; }
const std::string& TargetRows::columnName(std::size_t column) const { return table_->columnName(column); }
std::string_view TargetRows::text(std::size_t row, std::size_t column) const { return table_->text(row, column); }
bool TargetRows::isNull(std::size_t row, std::size_t column) const { return table_->isNull(row, column); }

}  // namespace arvelin::workflow
