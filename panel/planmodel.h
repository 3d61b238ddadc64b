// SPDX-License-Identifier: MIT
#pragma once

// The rows of a frequency plan as a table for a view: one row per comparison
// frequency, in the planner's ranking, one column per figure.
//
// setPlan() takes a plan from lmx::plan() with the comparison text the panel
// holds, works out each row's comparison text (the list's own text, or the
// text as typed for the chosen frequency) and its marks ("best", "current"),
// and resets the model. The view asks data() for each cell's text, alignment,
// font and colours; ComparisonRole gives the text the panel takes when a row
// is chosen, and SortRole a value that orders the column as numbers.

#include "panel/headedtable.h"
#include "registers/loop.h"
#include "registers/planner.h"

#include <QStringList>
#include <vector>

namespace lmx {

class PlanModel : public HeadedTableModel {
    Q_OBJECT

public:
    enum Column {
        Mark,
        Fcomp,
        R,
        N,
        B,
        A,
        RealFcomp,
        RealOutput,
        ErrorHz,
        ErrorPpm,
        Registers,
        Columns,
        // With a loop described, its figures follow; the noise only with PN1Hz.
        Bandwidth = Columns,
        PhaseMargin,
        LockTime,
        InbandNoise,
    };
    enum Role {
        ComparisonRole = Qt::UserRole, // the row's comparison text, untouched
        SortRole,                      // numbers as numbers; the rank for Mark
    };

    explicit PlanModel(QObject* parent = nullptr);

    // The column headers, in order, without a loop.
    static QStringList headers();
    // The loop's columns after them.
    static QStringList loopHeaders(bool withNoise);

    // The loop whose figures each row shows, and the charge-pump box that
    // chooses its current.
    struct LoopColumns {
        LoopDescription loop;
        bool chargePump = true;
    };

    // chosenKHz is what the panel's comparison text reads as; typed is that
    // text, shown for a comparison frequency the list does not hold. With a
    // loop, each row also gets its loop's figures, for a hop of the default
    // size (Hop{}).
    void setPlan(const Plan& plan, double chosenKHz, const QString& typed,
                 const std::optional<LoopColumns>& loop = std::nullopt);
    void clear();

    // The row of the chosen comparison frequency, or -1.
    [[nodiscard]] int currentRow() const { return m_current; }
    [[nodiscard]] const PlanRow& planRow(int row) const { return m_rows[row].plan; }
    [[nodiscard]] const QString& comparisonText(int row) const { return m_rows[row].comparison; }
    // The row's loop figures, or why there are none; nothing without a loop.
    [[nodiscard]] const std::optional<Result<LoopAnalysis>>& loopOf(int row) const {
        return m_rows[row].loop;
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Row {
        PlanRow plan;
        QString comparison;
        std::optional<Result<LoopAnalysis>> loop;
    };

    [[nodiscard]] QString cellText(int row, int column) const;
    [[nodiscard]] QVariant sortValue(int row, int column) const;
    [[nodiscard]] QString loopCellText(const LoopAnalysis& loop, int column) const;
    [[nodiscard]] double loopSortValue(const LoopAnalysis& loop, int column) const;

    std::vector<Row> m_rows;
    int m_current = -1;
};

} // namespace lmx
