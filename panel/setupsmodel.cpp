// SPDX-License-Identifier: MIT
#include "panel/setupsmodel.h"

#include "panel/texts.h"
#include "registers/texts.h"

namespace lmx {

SetupsModel::SetupsModel(QObject* parent)
    : HeadedTableModel(headers(), parent) {}

QStringList SetupsModel::headers() {
    return {QStringLiteral("Name"),      QStringLiteral("Reference MHz"),
            QStringLiteral("Fcomp kHz"), QStringLiteral("Fout MHz"),
            QStringLiteral("Chip"),      QStringLiteral("State")};
}

void SetupsModel::setListing(SetupListing listing) {
    beginResetModel();
    m_listing = std::move(listing);
    endResetModel();
}

int SetupsModel::rowOf(const QString& name) const {
    const QString key = setupNameKey(name);
    for (std::size_t i = 0; i < m_listing.setups.size(); ++i) {
        if (setupNameKey(fromStd(m_listing.setups[i].record.name)) == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int SetupsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid()
               ? 0
               : static_cast<int>(m_listing.setups.size() + m_listing.unreadable.size());
}

QVariant SetupsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    const bool readable = row < m_listing.setups.size();
    if (role == NameRole) {
        return readable ? fromStd(m_listing.setups[row].record.name) : QString();
    }
    if (role == DeleteNameRole) {
        if (readable) {
            return fromStd(m_listing.setups[row].record.name);
        }
        // The store finds a file by its name without the suffix, exactly.
        const QString file = m_listing.unreadable[row - m_listing.setups.size()].fileName;
        const QString suffix = QString::fromLatin1(kSetupSuffix);
        const QString name = file.endsWith(suffix) ? file.chopped(suffix.size()) : QString();
        return !name.isEmpty() && !setupNameProblem(name) ? name : QString();
    }
    if (role == Qt::TextAlignmentRole) {
        const bool number =
            index.column() == Reference || index.column() == Comparison || index.column() == Output;
        return QVariant::fromValue((number && readable ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    if (!readable) {
        const UnreadableSetup& bad = m_listing.unreadable[row - m_listing.setups.size()];
        switch (index.column()) {
        case Name:
            return bad.fileName;
        case State:
            return QStringLiteral("Unreadable: ") + fromStd(bad.reason);
        default:
            return QStringLiteral("\u2014");
        }
    }
    const Setup& s = m_listing.setups[row].record.setup;
    switch (index.column()) {
    case Name:
        return fromStd(m_listing.setups[row].record.name);
    case Reference:
        return fromStd(decimalText(s.frefMHz.value_or(0)));
    case Comparison:
        return fromStd(decimalText(s.fcompKHz));
    case Output:
        return fromStd(decimalText(s.foutMHz.value_or(0)));
    case ChipColumn:
        return fromView(chipTitle(s.chip));
    case State:
        return QStringLiteral("Ready");
    default:
        return {};
    }
}

} // namespace lmx
