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
    void appendDifferences(const compare::KeyList& keys, std::size_t from, std::size_t to);

private:
    workflow::ResultGrid& grid_;
};

}  // namespace arvelin::app
