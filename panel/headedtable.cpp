// SPDX-License-Identifier: MIT
#include "panel/headedtable.h"

#include <utility>

namespace lmx {

HeadedTableModel::HeadedTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers(std::move(headers)) {}

int HeadedTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant HeadedTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size()) {
        return m_headers.at(section);
    }
    // The rows' numbers down the side.
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace lmx
