// SPDX-License-Identifier: MIT
#include "panel/planwindow.h"

#include "panel/announcer.h"
#include "panel/loopfigures.h"
#include "panel/planmodel.h"
#include "panel/texts.h"
#include "registers/planner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lmx {

PlanWindow::PlanWindow(QWidget* panel)
    : SideWindow(panel, QStringLiteral("PlanWindow"), QStringLiteral("Frequency plan")) {
    auto* chipLabel = makeLabel("PlanChipLabel");
    chipLabel->setText(QStringLiteral("Chip"));
    chipLabel->setWordWrap(false);
    m_chipBox = new QComboBox(this);
    m_chipBox->setObjectName(QStringLiteral("PlanChip"));
    for (const Chip chip : kChips) {
        m_chipBox->addItem(fromView(chipTitle(chip)), static_cast<int>(chip));
    }
    chipLabel->setBuddy(m_chipBox);
    describeChip();

    m_summary = makeLabel("PlanSummary");
    m_model = new PlanModel(this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(PlanModel::SortRole);
    m_table = makeTable(QStringLiteral("PlanTable"), QStringLiteral("Frequency plan, best first"),
                        m_sorted, PlanModel::Registers);
    m_table->setWordWrap(true);
    QHeaderView* header = m_table->horizontalHeader();
    // The planner's ranking until the operator sorts by a column; a third
    // click on a header returns to it.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorClearable(true);
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_nearest = makeLabel("PlanNearest");
    m_hint = makeLabel("PlanHint");
    m_hint->setText(QStringLiteral("Double-click a row or press Enter to use its comparison "
                                   "frequency, then press Set R and Set N in the panel."));
    // The summary above the table explains it: the table's description, and
    // its label.
    m_summary->setBuddy(m_table);

    auto* chipRow = new QHBoxLayout;
    chipRow->addWidget(chipLabel);
    chipRow->addWidget(m_chipBox);
    chipRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(chipRow);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_nearest);
    layout->addWidget(m_hint);

    // The rows are what the window is opened for: the keyboard starts there,
    // and Tab reaches the chip choice.
    m_table->setFocus();

    connect(m_table, &QTableView::activated, this, &PlanWindow::chooseRow);
    connect(m_chipBox, &QComboBox::activated, this, &PlanWindow::chooseChip);
}

void PlanWindow::setLoop(const std::optional<LoopDescription>& loop, bool chargePump) {
    if (loop == m_loop && chargePump == m_chargePump) {
        return;
    }
    m_loop = loop;
    m_chargePump = chargePump;
    refresh();
}

void PlanWindow::setChip(Chip chip) {
    m_chipBox->setCurrentIndex(m_chipBox->findData(static_cast<int>(chip)));
    describeChip();
    if (chip != m_chip) {
        m_chip = chip;
        refresh();
    }
}

// Orca 43 says this box by its caption alone, without its value (Qt 6.4 fills
// the list only when it opens), so the description begins with the value.
void PlanWindow::describeChip() {
    m_chipBox->setAccessibleDescription(
        QStringLiteral("%1 chosen: the part the module carries; the plan keeps to its rules")
            .arg(m_chipBox->currentText()));
}

void PlanWindow::chooseChip(int index) {
    const auto chip = static_cast<Chip>(m_chipBox->itemData(index).toInt());
    setChip(chip);
    emit chipChosen(chip);
}

QStringList PlanWindow::headers() {
    return PlanModel::headers();
}

QSize PlanWindow::sizeHint() const {
    const QAbstractItemView* view = m_table;
    const QHeaderView* header = m_table->horizontalHeader();
    const int frame = 2 * m_table->frameWidth();
    // The last column holds the reasons, which wrap.
    constexpr int kReasonWidth = 200;
    int width = m_table->verticalHeader()->sizeHint().width() + frame + kReasonWidth;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (c != PlanModel::Registers) {
            width += std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
        }
    }
    int tableHeight = header->sizeHint().height() + frame;
    for (int r = 0; r < m_sorted->rowCount(); ++r) {
        // As the vertical header sizes its sections to the contents.
        tableHeight +=
            std::max(view->sizeHintForRow(r), m_table->verticalHeader()->sectionSizeHint(r));
    }
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    // The layout's own height at that width, with the table at its full height
    // in place of its default hint.
    const int laidOut = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                      : layout()->totalSizeHint().height();
    const int height = laidOut - m_table->sizeHint().height() + tableHeight;
    return {width, height};
}

void PlanWindow::setEntries(const QString& fref, const QString& fout, const QString& fcomp) {
    m_fref = fref;
    m_fout = fout;
    m_fcomp = fcomp;
    refresh();
}

void PlanWindow::refresh() {
    // Keep the operator's place across a refresh: the same comparison row.
    const QString keep = m_table->currentIndex().data(PlanModel::ComparisonRole).toString();

    const double fref = readsAs(m_fref);
    const double fout = readsAs(m_fout);
    const double chosen = readsAs(m_fcomp);
    const Result<Plan> plan = lmx::plan(fref, fout, comparisonListValuesKHz(), chosen, m_chip);
    if (!plan) {
        m_model->clear();
        m_summary->setText(fromStd(plan.error().message));
        m_table->setAccessibleDescription(m_summary->text());
        m_nearest->clear();
        return;
    }
    m_model->setPlan(*plan, chosen, m_fcomp,
                     m_loop ? std::optional(PlanModel::LoopColumns{*m_loop, m_chargePump})
                            : std::nullopt);
    // The loop's columns fit their figures, as the others do.
    for (int c = PlanModel::Columns; c < m_model->columnCount(); ++c) {
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    m_summary->setText(summaryText(fref, fout));
    m_table->setAccessibleDescription(m_summary->text());
    m_nearest->setText(nearestText(plan->nearest));
    selectComparison(keep);
}

QString PlanWindow::summaryText(double fref, double fout) const {
    QString summary = QStringLiteral("Reference %1 MHz, requested output %2 MHz. Rows: usable "
                                     "first, then the smallest real error, then the highest "
                                     "comparison frequency.")
                          .arg(fromStd(mhzText(fref)), fromStd(mhzText(fout)));
    const int current = m_model->currentRow();
    if (current < 0) {
        return summary;
    }
    const PlanRow& row = m_model->planRow(current);
    summary += QLatin1Char('\n');
    summary += QStringLiteral("At %1 kHz: R = %2, N = %3, ")
                   .arg(shortened(m_model->comparisonText(current)))
                   .arg(row.r)
                   .arg(row.n);
    if (row.counters) {
        summary += QStringLiteral("B = %1, A = %2 on the %3, ")
                       .arg(row.counters->b)
                       .arg(row.counters->a)
                       .arg(fromView(chipTitle(m_chip)));
    }
    if (std::isnan(row.realOutputMHz)) {
        summary += QStringLiteral("no real output.");
    } else {
        summary += QStringLiteral("real comparison %1 kHz, real output %2 MHz")
                       .arg(khzText(row.realComparisonKHz), fromStd(mhzText(row.realOutputMHz)));
        summary += std::fabs(row.errorHz) >= 1.0
                       ? QStringLiteral(": %1 Hz (%2 ppm) from the request.")
                             .arg(fromStd(hzText(row.errorHz)), fromStd(ppmText(row.ppm)))
                       : QStringLiteral(", as requested.");
    }
    if (!row.usable) {
        summary += QLatin1Char(' ') + fromStd(row.reason);
    }
    summary += loopText(current);
    return summary;
}

// The current row's loop, in words, for those who do not read the columns.
QString PlanWindow::loopText(int row) const {
    const auto& loop = m_model->loopOf(row);
    if (!loop) {
        return {};
    }
    if (!*loop) {
        return QStringLiteral("\nNo loop figures: %1").arg(fromStd(loop->error().message));
    }
    const LoopAnalysis& a = **loop;
    QString text = QStringLiteral("\nLoop: bandwidth %1, phase margin %2, lock time %3 for %4")
                       .arg(frequencyText(a.bandwidthHz), degreesText(a.phaseMarginDeg),
                            a.lockTimeS ? durationText(*a.lockTimeS) : QStringLiteral("never"),
                            hopText(a.hop));
    if (a.inbandNoiseDbcHz) {
        text += QStringLiteral(", in-band noise %1").arg(noiseText(*a.inbandNoiseDbcHz));
    }
    return text + QLatin1Char('.');
}

QString PlanWindow::nearestText(const NearestOutputs& nearest) const {
    const int current = m_model->currentRow();
    const QString at = current >= 0 ? shortened(m_model->comparisonText(current)) : QString();
    const auto side = [](const std::optional<double>& mhz) {
        return mhz ? fromStd(mhzText(*mhz)) + QStringLiteral(" MHz") : QStringLiteral("none");
    };
    if (nearest.belowMHz || nearest.aboveMHz) {
        return QStringLiteral("Exact outputs at %1 kHz nearest the request: %2 at or below, %3 "
                              "above.")
            .arg(at, side(nearest.belowMHz), side(nearest.aboveMHz));
    }
    return QStringLiteral("At %1 kHz the registers reach no exact output: R does not fit.").arg(at);
}

void PlanWindow::selectComparison(const QString& comparison) {
    int select = 0;
    for (int r = 0; r < m_sorted->rowCount(); ++r) {
        if (m_sorted->index(r, PlanModel::Fcomp).data(PlanModel::ComparisonRole).toString() ==
            comparison) {
            select = r;
            break;
        }
    }
    if (m_sorted->rowCount() > 0) {
        m_table->setCurrentIndex(m_sorted->index(select, PlanModel::Fcomp));
    }
}

void PlanWindow::chooseRow(const QModelIndex& index) {
    if (index.isValid()) {
        emit comparisonChosen(index.data(PlanModel::ComparisonRole).toString());
    }
}

} // namespace lmx
