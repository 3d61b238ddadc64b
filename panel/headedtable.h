// SPDX-License-Identifier: MIT
#pragma once

// A read-only table of rows under fixed column headers, the model behind each
// of the panel's table windows: the columns and their header texts are given
// at construction (a model may change them on a reset), and the rows are
// numbered from 1 down the side. The
// model that derives from it gives its rows and its cells.

#include <QAbstractTableModel>
#include <QStringList>
#include <utility>

namespace lmx {

class HeadedTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    HeadedTableModel(QStringList headers, QObject* parent);

    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const final;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const final;

protected:
    // Other columns, for a model that adds some on a reset: call it between
    // beginResetModel() and endResetModel().
    void setHeaders(QStringList headers) { m_headers = std::move(headers); }

private:
    QStringList m_headers;
};

} // namespace lmx
