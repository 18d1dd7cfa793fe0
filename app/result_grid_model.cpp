/*
 * Hands the grid's cells to the views as they ask, keeping hiddenRows_ differences at its end out
 * of the row count. changeRows swaps the content under a model reset; showDifferences then reveals
 * more as row insertions.
 */
#include "app/result_grid_model.h"

#include <algorithm>
#include <utility>

namespace arvelin::app {

int ResultGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_.rowCount() - hiddenRows_);
}

int ResultGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_.columnCount());
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    std::string scratch;
    const std::string_view text = grid_.cell(index.row(), index.column(), scratch);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::ItemFlags ResultGridModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ResultGridModel::changeRows(const std::function<void()>& change, std::size_t shownRows) {
    beginResetModel();
    change();
    // Counted after the change: with 1000 differences and shownRows 200, 800 stay hidden; a
    // shownRows above the count hides none.
    hiddenRows_ = grid_.differenceCount() - std::min(shownRows, grid_.differenceCount());
    endResetModel();
}

void ResultGridModel::showDifferences(std::size_t rows) {
    // The grid's rows hold their final content already; the views only see
    // more of them at its end.
    const std::size_t hidden = grid_.differenceCount() - std::min(rows, grid_.differenceCount());
    if (hidden >= hiddenRows_) return;
    const int oldRows = rowCount();
    // With 1200 grid rows and 800 hidden, oldRows is 400; going down to 500 hidden inserts rows
    // 400 to 699.
    beginInsertRows({}, oldRows, oldRows + static_cast<int>(hiddenRows_ - hidden) - 1);
    hiddenRows_ = hidden;
    endInsertRows();
}

}  // namespace arvelin::app
