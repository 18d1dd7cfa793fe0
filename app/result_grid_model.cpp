#include "app/result_grid_model.h"

namespace arvelin::app {

int ResultGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_.rowCount());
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

void ResultGridModel::titlesChanged() {
    emit dataChanged(index(0, 0), index(0, columnCount() - 1));
}

void ResultGridModel::resetRows() {
    beginResetModel();
    grid_.resetRows();
    endResetModel();
}

void ResultGridModel::appendDifferences(const compare::KeyList& keys, std::size_t from, std::size_t to) {
    if (from >= to) return;
    // The new differences take rows D+1..D+n; the grid grows by n rows at its end
    // while the rows in between change from empty to filled.
    const int first = static_cast<int>(grid_.differenceCount()) + 1;
    const int oldRows = static_cast<int>(grid_.rowCount());
    beginInsertRows({}, oldRows, oldRows + static_cast<int>(to - from) - 1);
    for (std::size_t i = from; i < to; ++i) grid_.appendDifference(keys.at(i));
    endInsertRows();
    emit dataChanged(index(first, 0), index(first + static_cast<int>(to - from) - 1, 1));
}

}  // namespace arvelin::app
