// SPDX-License-Identifier: MIT
#pragma once

// The "Frequency plan" window: for the panel's reference, output and
// comparison entries, what every comparison frequency of the list (and a typed
// one) really gives once R and N are rounded, ranked best first.
//
// The panel hands its entry texts to setEntries() whenever one changes; the
// window reads them with lmx::leadingNumber(), asks lmx::plan(), gives the
// plan to its PlanModel and writes the summary and the nearest exact outputs.
// The table view shows the model through a sorting proxy. Choosing a row
// (double-click or Enter) only emits comparisonChosen() with that row's
// comparison text: the panel applies it as a pick from its list. Nothing is
// worked out or sent to the module here.
//
// The "Chip" choice above the table says which part the module carries, so
// that the plan keeps to that part's rules. A choice the operator makes is
// emitted as chipChosen(); the panel keeps it (ChipChoice) and hands the
// kept chip back through setChip().

#include "panel/sidewindow.h"
#include "registers/chip.h"
#include "registers/loop.h"

#include <QStringList>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QModelIndex;
class QSortFilterProxyModel;
class QTableView;

namespace lmx {

struct NearestOutputs;
class PlanModel;

class PlanWindow : public SideWindow {
    Q_OBJECT

public:
    // A window of its own, owned by the panel and closed with it.
    explicit PlanWindow(QWidget* panel);

    // The panel's entry texts: Fref, Fout and the comparison box.
    void setEntries(const QString& fref, const QString& fout, const QString& fcomp);

    // The module's loop, whose figures each row then shows (none: the table
    // as without a loop), and the charge-pump box that chooses its current.
    void setLoop(const std::optional<LoopDescription>& loop, bool chargePump);

    // The chip whose rules the plan keeps; the window's choice shows it.
    void setChip(Chip chip);
    [[nodiscard]] Chip chip() const { return m_chip; }

    // The table's column headers, in order.
    static QStringList headers();

    // Room for every column and row of the table, so that nothing is cut when
    // the window first shows.
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // The comparison text of a chosen row, as the list shows it (or as typed).
    void comparisonChosen(const QString& kHz);
    // The operator chose another chip in the window.
    void chipChosen(lmx::Chip chip);

private:
    void refresh();
    void chooseRow(const QModelIndex& index);
    void chooseChip(int index);
    void describeChip();
    [[nodiscard]] QString summaryText(double fref, double fout) const;
    [[nodiscard]] QString nearestText(const NearestOutputs& nearest) const;
    [[nodiscard]] QString loopText(int row) const;
    // Makes the row of this comparison text current, else the first row.
    void selectComparison(const QString& comparison);

    QComboBox* m_chipBox = nullptr;
    QLabel* m_summary = nullptr;
    PlanModel* m_model = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_nearest = nullptr;
    QLabel* m_hint = nullptr;

    QString m_fref;
    QString m_fout;
    QString m_fcomp;
    Chip m_chip = kDefaultChip;
    std::optional<LoopDescription> m_loop;
    bool m_chargePump = true;
};

} // namespace lmx
