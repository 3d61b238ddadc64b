// SPDX-License-Identifier: MIT
#include "panel/planwindow.h"

#include "registers/planner.h"
#include "registers/registers.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lmx {

namespace {

enum Column { Mark, Fcomp, R, N, RealFcomp, RealOutput, ErrorHz, ErrorPpm, Registers, Columns };

const QColor kCurrentBackground(255, 255, 192);
const QColor kCurrentText(0, 0, 0);

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// kHz with three decimals: 1 Hz, as the MHz texts.
QString khzText(double khz) {
    return std::isfinite(khz) ? QString::number(khz, 'f', 3) : fromStd(mhzText(khz));
}

// A typed text as a cell shows it: a pasted wall of characters would widen the
// column beyond the screen.
QString shortened(const QString& typed) {
    constexpr qsizetype kShown = 16;
    return typed.size() <= kShown ? typed : typed.left(kShown) + QStringLiteral("...");
}

double readsAs(const QString& text) {
    return leadingNumber(text.toStdString());
}

QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

PlanWindow::PlanWindow(QWidget* panel)
    : QWidget(panel, Qt::Window) {
    setObjectName(QStringLiteral("PlanWindow"));
    setWindowTitle(QStringLiteral("Frequency plan"));
    // A window does not take its parent's font by itself.
    setAttribute(Qt::WA_WindowPropagation);
    if (panel) {
        setFont(panel->font());
    }

    m_summary = makeLabel(this, "PlanSummary");
    m_table = new QTableWidget(0, Columns, this);
    m_table->setObjectName(QStringLiteral("PlanTable"));
    m_table->setAccessibleName(QStringLiteral("Frequency plan, best first"));
    m_table->setHorizontalHeaderLabels(headers());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(true);
    QHeaderView* header = m_table->horizontalHeader();
    for (int c = 0; c < Registers; ++c) {
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(Registers, QHeaderView::Stretch);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_nearest = makeLabel(this, "PlanNearest");
    m_hint = makeLabel(this, "PlanHint");
    m_hint->setText(QStringLiteral("Double-click a row or press Enter to use its comparison "
                                   "frequency, then press Set R and Set N in the panel."));
    m_summary->setBuddy(m_table);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_nearest);
    layout->addWidget(m_hint);

    connect(m_table, &QTableWidget::activated, this, &PlanWindow::RowActivated);
}

QStringList PlanWindow::headers() {
    return {QStringLiteral("Mark"),
            QStringLiteral("Fcomp kHz"),
            QStringLiteral("R"),
            QStringLiteral("N"),
            QStringLiteral("Real Fcomp kHz"),
            QStringLiteral("Real output MHz"),
            QStringLiteral("Error Hz"),
            QStringLiteral("Error ppm"),
            QStringLiteral("Registers")};
}

QSize PlanWindow::sizeHint() const {
    const QAbstractItemView* view = m_table;
    const QHeaderView* header = m_table->horizontalHeader();
    const int frame = 2 * m_table->frameWidth();
    // The last column holds the reasons, which wrap.
    constexpr int kReasonWidth = 200;
    int width = m_table->verticalHeader()->sizeHint().width() + frame + kReasonWidth;
    for (int c = 0; c < Registers; ++c) {
        width += std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
    }
    int tableHeight = header->sizeHint().height() + frame;
    for (int r = 0; r < m_table->rowCount(); ++r) {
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
    const int selected = m_table->currentRow();
    const QString keep =
        selected >= 0 && selected < m_rowTexts.size() ? m_rowTexts[selected] : QString();

    const double fref = readsAs(m_fref);
    const double fout = readsAs(m_fout);
    const double chosen = readsAs(m_fcomp);
    const auto list = comparisonListValuesKHz();
    const Result<Plan> plan = lmx::plan(fref, fout, list, chosen);

    m_rowTexts.clear();
    m_table->setRowCount(0);
    if (!plan) {
        m_summary->setText(fromStd(plan.error().message));
        m_nearest->clear();
        return;
    }

    const QString requested = fromStd(mhzText(fout));
    QString summary = QStringLiteral("Reference %1 MHz, requested output %2 MHz. Rows: usable "
                                     "first, then the smallest real error, then the highest "
                                     "comparison frequency.")
                          .arg(fromStd(mhzText(fref)), requested);

    const auto& rows = plan->rows;
    int current = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        QString text;
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (list[k] == row.fcompKHz) {
                text = QLatin1String(kComparisonListKHz[k].data(),
                                     static_cast<qsizetype>(kComparisonListKHz[k].size()));
            }
        }
        const bool isCurrent = sameValue(row.fcompKHz, chosen);
        if (text.isEmpty()) {
            text = isCurrent ? m_fcomp.trimmed() : QString::number(row.fcompKHz, 'g', 12);
        }
        m_rowTexts << text;

        const bool best = i == 0 && row.usable;
        QStringList marks;
        if (best) {
            marks << QStringLiteral("best");
        }
        if (isCurrent) {
            marks << QStringLiteral("current");
            current = static_cast<int>(i);
            summary += QLatin1Char('\n');
            summary += QStringLiteral("At %1 kHz: R = %2, N = %3, ")
                           .arg(shortened(text))
                           .arg(row.r)
                           .arg(row.n);
            if (std::isnan(row.realOutputMHz)) {
                summary += QStringLiteral("no real output.");
            } else {
                summary +=
                    QStringLiteral("real comparison %1 kHz, real output %2 MHz")
                        .arg(khzText(row.realComparisonKHz), fromStd(mhzText(row.realOutputMHz)));
                summary += std::fabs(row.errorHz) >= 1.0
                               ? QStringLiteral(": %1 Hz (%2 ppm) from the request.")
                                     .arg(fromStd(hzText(row.errorHz)), fromStd(ppmText(row.ppm)))
                               : QStringLiteral(", as requested.");
            }
            if (!row.usable) {
                summary += QLatin1Char(' ') + fromStd(row.reason);
            }
        }
        const QString cells[Columns] = {
            marks.join(QStringLiteral(", ")),
            shortened(text),
            QString::number(row.r),
            QString::number(row.n),
            khzText(row.realComparisonKHz),
            fromStd(mhzText(row.realOutputMHz)),
            fromStd(hzText(row.errorHz)),
            fromStd(ppmText(row.ppm)),
            row.usable ? QStringLiteral("fit") : fromStd(row.reason),
        };
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        for (int c = 0; c < Columns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            const bool number = c != Mark && c != Registers;
            item->setTextAlignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            if (best) {
                QFont bold = font();
                bold.setBold(true);
                item->setFont(bold);
            }
            if (isCurrent) {
                item->setBackground(kCurrentBackground);
                item->setForeground(kCurrentText);
            }
            m_table->setItem(r, c, item);
        }
    }
    m_summary->setText(summary);

    const QString at = current >= 0 ? shortened(m_rowTexts[current]) : QString();
    const auto side = [](const std::optional<double>& mhz) {
        return mhz ? fromStd(mhzText(*mhz)) + QStringLiteral(" MHz") : QStringLiteral("none");
    };
    if (plan->nearest.belowMHz || plan->nearest.aboveMHz) {
        m_nearest->setText(
            QStringLiteral("Exact outputs at %1 kHz nearest the request: %2 at or "
                           "below, %3 above.")
                .arg(at, side(plan->nearest.belowMHz), side(plan->nearest.aboveMHz)));
    } else {
        m_nearest->setText(
            QStringLiteral("At %1 kHz the registers reach no exact output: R does not fit.")
                .arg(at));
    }

    int select = static_cast<int>(m_rowTexts.indexOf(keep));
    if (select < 0) {
        select = 0;
    }
    m_table->setCurrentCell(select, Fcomp);
}

void PlanWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlanWindow::RowActivated(const QModelIndex& index) {
    if (index.row() >= 0 && index.row() < m_rowTexts.size()) {
        emit comparisonChosen(m_rowTexts[index.row()]);
    }
}

} // namespace lmx
