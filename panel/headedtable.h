// SPDX-License-Identifier: MIT
#pragma once

// A read-only table of rows under fixed column headers, the model behind each
// of the panel's table windows: the columns and their header texts are given
// once, at construction, and the rows are numbered from 1 down the side. The
// model that derives from it gives its rows and its cells.

#include <QAbstractTableModel>
#include <QStringList>

namespace lmx {

class HeadedTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    HeadedTableModel(QStringList headers, QObject* parent);

    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const final;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const final;

private:
    QStringList m_headers;
};

} // namespace lmx
