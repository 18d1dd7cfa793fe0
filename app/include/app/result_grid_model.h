// Table model over the result grid's content: no object per cell, so the
// grid can show millions of rows.
#pragma once

#include "workflow/result_grid.h"

#include <QAbstractTableModel>

#include <functional>

namespace arvelin::app {

class ResultGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultGridModel(const workflow::ResultGrid& grid, QObject* parent = nullptr)
        : QAbstractTableModel(parent), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const workflow::ResultGrid& grid() const { return grid_; }
    // Runs `change`, which changes the grid's titles or rows (a run's
    // differences in place of the earlier ones). The views see the first
    // `shownRows` differences at first (a view makes an entry per row, which
    // takes a while for millions); showDifferences lets them see more.
    void changeRows(const std::function<void()>& change, std::size_t shownRows);
    void showDifferences(std::size_t rows);

private:
    const workflow::ResultGrid& grid_;
    std::size_t hiddenRows_ = 0;   // differences at the grid's end the views do not see yet
};

}  // namespace arvelin::app
