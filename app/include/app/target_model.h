// Table model over the target data (a workflow::TargetRows): read-only, no object
// per cell, one column per result field titled with the field name, and a
// row indicator in the vertical header for the current row.
#pragma once

#include "workflow/target_rows.h"

#include <QAbstractTableModel>
#include <QFont>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arvelin::app {

class TargetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TargetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // nullptr: no result, no rows and no columns. The table must outlive its use here.
    // `shownRows` limits the rows the views see at first (all of them when
    // larger than the table); showRows adds the others.
    void setTable(const workflow::TargetRows* table, std::size_t shownRows = SIZE_MAX);
    const workflow::TargetRows* table() const { return table_; }
    // Lets the views see the table's first `rows` rows (never fewer than now).
    void showRows(std::size_t rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row the indicator marks (-1: none).
    void setCurrentRow(int row);
    int currentRow() const { return currentRow_; }

private:
    const workflow::TargetRows* table_ = nullptr;
    int shownRows_ = 0;
    int currentRow_ = -1;
};

// Widest display text of each column of `table` in `font`, in pixels as
// QFontMetrics::horizontalAdvance gives them. Every distinct text of a column
// is measured once, except texts of digits, blanks and . , : ; - + / whose
// glyph widths the font adds up without kerning (asked anew each time): those
// are summed, to the same result. The work is spread over the processor's
// cores. Titles are not measured; a table without rows gives 0 for every column.
std::vector<int> widestTexts(const workflow::TargetRows& table, const QFont& font);

}  // namespace arvelin::app
