// SPDX-License-Identifier: MIT
#pragma once

// The "Frequency plan" window: for the panel's reference, output and
// comparison entries, what every comparison frequency of the list (and a typed
// one) really gives once R and N are rounded, ranked best first.
//
// The panel hands its entry texts to setEntries() whenever one changes; the
// window reads them with lmx::leadingNumber(), asks lmx::plan() and fills its
// table, every cell a text. Choosing a row (double-click or Enter) only emits
// comparisonChosen() with that row's comparison text: the panel applies it as
// a pick from its list. Nothing is worked out or sent to the module here.

#include <QStringList>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QModelIndex;
class QTableWidget;

namespace lmx {

class PlanWindow : public QWidget {
    Q_OBJECT

public:
    // A window of its own, owned by the panel and closed with it.
    explicit PlanWindow(QWidget* panel);

    // The panel's entry texts: Fref, Fout and the comparison box.
    void setEntries(const QString& fref, const QString& fout, const QString& fcomp);

    // The table's column headers, in order.
    static QStringList headers();

    // Room for every column and row of the table, so that nothing is cut when
    // the window first shows.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    // Escape closes the window, as it does a dialog.
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    // The comparison text of a chosen row, as the list shows it (or as typed).
    void comparisonChosen(const QString& kHz);

private:
    void refresh();
    void RowActivated(const QModelIndex& index);

    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_nearest = nullptr;
    QLabel* m_hint = nullptr;

    QString m_fref;
    QString m_fout;
    QString m_fcomp;
    // The comparison text of each row, in the table's order.
    QStringList m_rowTexts;
};

} // namespace lmx
