// SPDX-License-Identifier: MIT
#pragma once

// The saved setups as a table for a view: one row per setup (name,
// reference, comparison, output, chip), then one per file of the folder that
// is not a setup, named by its file with its reason. setListing() takes what
// the store listed and resets the model; NameRole gives a readable row's
// setup name, empty for an unreadable one; DeleteNameRole gives the name under
// which the store deletes a row's file, readable or not, empty when its file
// name is no setup name (such a file can only be removed by hand).

#include "panel/headedtable.h"
#include "setups/store.h"

#include <QStringList>

namespace lmx {

class SetupsModel : public HeadedTableModel {
    Q_OBJECT

public:
    enum Column { Name, Reference, Comparison, Output, ChipColumn, State, Columns };
    enum Role { NameRole = Qt::UserRole, DeleteNameRole };

    explicit SetupsModel(QObject* parent = nullptr);

    static QStringList headers();

    void setListing(SetupListing listing);
    [[nodiscard]] const SetupListing& listing() const { return m_listing; }

    // The row of the setup of that name (case-blind), or -1.
    [[nodiscard]] int rowOf(const QString& name) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    SetupListing m_listing;
};

} // namespace lmx
