// Table model over the result grid's content: no object per cell, so the
// grid can show millions of rows.
#pragma once

#include "workflow/result_grid.h"

#include <QAbstractTableModel>

namespace arvelin::app {

class ResultGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultGridModel(workflow::ResultGrid& grid, QObject* parent = nullptr)
        : QAbstractTableModel(parent), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    workflow::ResultGrid& grid() { return grid_; }
    // Tell the views what changed in the grid behind the model.
    void titlesChanged();
    void resetRows();
    // Puts a run's differences into the grid in place of the earlier ones,
    // without copying them. The views see the first `shownRows` of them at
    // first (a view makes an entry per row, which takes a while for
    // millions); showDifferences lets them see more.
    void setDifferences(compare::KeyList&& keys, std::size_t shownRows);
    void showDifferences(std::size_t rows);

private:
    workflow::ResultGrid& grid_;
    std::size_t hiddenRows_ = 0;   // differences at the grid's end the views do not see yet
};

}  // namespace arvelin::app
