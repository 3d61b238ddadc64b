// SPDX-License-Identifier: MIT
#pragma once

// The "Loop" window: the module's loop as entries (the VCO gain, the charge
// pump's current for each state of the "Charge Pump 1mA" box, the filter's
// parts and the phase-noise floor), and what that loop does at the panel's
// setting: its figures in a table, and two plots.
//
// The panel hands its entry texts and its box to setEntries() whenever one
// changes, and the module's kept loop to setLoop() once. Every edit of an
// entry, and every setEntries(), reads the entries into a description, works
// out the setting (loopSetting()) and asks lmx::analyseLoop(),
// openLoopResponse() and hopResponse(); the figures table, the summary and the
// plots show the result, or say what is missing. "Save" keeps the entries as
// the module's loop and emits saved(): the panel's plan follows the kept loop.
// Nothing is sent to the module here.

#include "panel/sidewindow.h"
#include "registers/loop.h"

#include <QString>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace lmx {

class BodePlot;
class HopPlot;
class LoopFiguresModel;

class LoopWindow : public SideWindow {
    Q_OBJECT

public:
    explicit LoopWindow(QWidget* panel);
    ~LoopWindow() override;

    // The panel's Fref, Fout and comparison texts, and its charge-pump box.
    void setEntries(const QString& fref, const QString& fout, const QString& fcomp,
                    bool chargePump);

    // The module's kept loop into the entries (none: empty entries, and why,
    // when a kept file could not be read).
    void setLoop(const std::optional<LoopDescription>& loop, const QString& where,
                 const QString& problem = {});

    // The kept loop changed outside the window (lmx23x6ctl loop save, an
    // editor): the entries show it, unless they hold edits not yet saved,
    // which stay and are then "not saved".
    void keptChanged(const std::optional<LoopDescription>& loop, const QString& where,
                     const QString& problem);

    // The description the entries hold, or what is wrong with them.
    [[nodiscard]] Result<LoopDescription> described() const;

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // The entries were kept as the module's loop.
    void saved(const lmx::LoopDescription& loop);

private:
    QLineEdit* addEntry(const char* name, const QString& description);
    void orderChosen();
    void refresh();
    void save();
    [[nodiscard]] Result<Hop> hop() const;
    void showMissing(const QString& what);
    void showKept(const LoopDescription* entries);
    // The entries differ from the kept loop (or, with none kept, hold any part).
    [[nodiscard]] bool edited() const;

    QComboBox* m_order = nullptr;
    QLineEdit* m_kvco = nullptr;
    QLineEdit* m_icpChecked = nullptr;
    QLineEdit* m_icpUnchecked = nullptr;
    QLineEdit* m_c1 = nullptr;
    QLineEdit* m_c2 = nullptr;
    QLineEdit* m_r2 = nullptr;
    QLineEdit* m_c3 = nullptr;
    QLineEdit* m_r3 = nullptr;
    QLineEdit* m_pn1Hz = nullptr;
    QLineEdit* m_step = nullptr;
    QLineEdit* m_tolerance = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_summary = nullptr;
    LoopFiguresModel* m_figures = nullptr;
    QTableView* m_table = nullptr;
    std::unique_ptr<BodePlot> m_bode;
    std::unique_ptr<HopPlot> m_hop;
    QLabel* m_bodeText = nullptr;
    QLabel* m_hopText = nullptr;

    QString m_fref;
    QString m_fout;
    QString m_fcomp;
    bool m_chargePump = true;
    QString m_where;
    QString m_problem;
    // What the entries held when last loaded or saved.
    std::optional<LoopDescription> m_kept;
    bool m_filling = false;
    // The figures table's current row, as the reader last left it.
    int m_place = 0;
};

} // namespace lmx
