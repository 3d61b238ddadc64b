// SPDX-License-Identifier: MIT
#include "panel/planmodel.h"

#include "panel/loopfigures.h"
#include "panel/texts.h"

#include <QColor>
#include <QFont>
#include <cmath>
#include <limits>

namespace lmx {

namespace {

// The current row's colours: both fixed, so that it reads in a light and a
// dark palette alike (black on light yellow, about 19:1).
const QColor kCurrentBackground(255, 255, 192);
const QColor kCurrentText(0, 0, 0);

// The list's own text for a comparison frequency it holds; empty otherwise.
QString listText(double kHz) {
    const auto values = comparisonListValuesKHz();
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] == kHz) {
            return QLatin1String(kComparisonListKHz[k].data(),
                                 static_cast<qsizetype>(kComparisonListKHz[k].size()));
        }
    }
    return {};
}

// As the figures the planner cannot give read.
const QString kUnknown = QStringLiteral("\u2014");

// Cells without a figure ("—") sort after every number.
double sortable(double value) {
    return std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
}

} // namespace

PlanModel::PlanModel(QObject* parent)
    : HeadedTableModel(headers(), parent) {}

QStringList PlanModel::headers() {
    return {QStringLiteral("Mark"),
            QStringLiteral("Fcomp kHz"),
            QStringLiteral("R"),
            QStringLiteral("N"),
            QStringLiteral("B"),
            QStringLiteral("A"),
            QStringLiteral("Real Fcomp kHz"),
            QStringLiteral("Real output MHz"),
            QStringLiteral("Error Hz"),
            QStringLiteral("Error ppm"),
            QStringLiteral("Registers")};
}

QStringList PlanModel::loopHeaders(bool withNoise) {
    QStringList loop{QStringLiteral("Bandwidth kHz"), QStringLiteral("Phase margin \u00b0"),
                     QStringLiteral("Lock time \u00b5s")};
    if (withNoise) {
        loop << QStringLiteral("In-band noise dBc/Hz");
    }
    return loop;
}

namespace {

// The loop at a row's real setting: N as the panel sends it, and Fref / R.
Result<LoopAnalysis> rowLoop(const PlanRow& row, const PlanModel::LoopColumns& loop) {
    if (row.r <= 0 || row.n <= 0 || !std::isfinite(row.realComparisonKHz)) {
        return std::unexpected(Error{"R or N cannot be worked out for this row."});
    }
    return analyseLoop(loop.loop, {.n = double(row.n),
                                   .fcompHz = row.realComparisonKHz * 1e3,
                                   .chargePump = loop.chargePump});
}

} // namespace

void PlanModel::setPlan(const Plan& plan, double chosenKHz, const QString& typed,
                        const std::optional<LoopColumns>& loop) {
    beginResetModel();
    setHeaders(loop ? headers() + loopHeaders(loop->loop.pn1HzDbc.has_value()) : headers());
    m_rows.clear();
    m_current = -1;
    for (const PlanRow& row : plan.rows) {
        const bool current = sameValue(row.fcompKHz, chosenKHz);
        QString text = listText(row.fcompKHz);
        if (text.isEmpty()) {
            text = current ? typed.trimmed() : QString::number(row.fcompKHz, 'g', 12);
        }
        if (current) {
            m_current = static_cast<int>(m_rows.size());
        }
        m_rows.push_back({row, text, loop ? std::optional(rowLoop(row, *loop)) : std::nullopt});
    }
    endResetModel();
}

void PlanModel::clear() {
    beginResetModel();
    setHeaders(headers());
    m_rows.clear();
    m_current = -1;
    endResetModel();
}

int PlanModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QString PlanModel::loopCellText(const LoopAnalysis& loop, int column) const {
    switch (column) {
    case Bandwidth:
        return significant(loop.bandwidthHz / 1e3);
    case PhaseMargin:
        return significant(loop.phaseMarginDeg);
    case LockTime:
        return loop.lockTimeS ? significant(*loop.lockTimeS * 1e6) : QStringLiteral("never");
    case InbandNoise:
        return loop.inbandNoiseDbcHz ? QString::number(*loop.inbandNoiseDbcHz, 'f', 1) : kUnknown;
    default:
        return {};
    }
}

double PlanModel::loopSortValue(const LoopAnalysis& loop, int column) const {
    const double never = std::numeric_limits<double>::infinity();
    switch (column) {
    case Bandwidth:
        return loop.bandwidthHz;
    case PhaseMargin:
        return loop.phaseMarginDeg;
    case LockTime:
        return loop.lockTimeS.value_or(never);
    case InbandNoise:
        return loop.inbandNoiseDbcHz.value_or(never);
    default:
        return never;
    }
}

QString PlanModel::cellText(int row, int column) const {
    const PlanRow& plan = m_rows[row].plan;
    if (column >= Columns) {
        const auto& loop = m_rows[row].loop;
        return loop && *loop ? loopCellText(**loop, column) : kUnknown;
    }
    switch (column) {
    case Mark: {
        QStringList marks;
        if (row == 0 && plan.usable) {
            marks << QStringLiteral("best");
        }
        if (row == m_current) {
            marks << QStringLiteral("current");
        }
        return marks.join(QStringLiteral(", "));
    }
    case Fcomp:
        return shortened(m_rows[row].comparison);
    case R:
        return QString::number(plan.r);
    case N:
        return QString::number(plan.n);
    // B and A belong to a named chip's prescaler; under "any" they are not known.
    case B:
        return plan.counters ? QString::number(plan.counters->b) : kUnknown;
    case A:
        return plan.counters ? QString::number(plan.counters->a) : kUnknown;
    case RealFcomp:
        return khzText(plan.realComparisonKHz);
    case RealOutput:
        return fromStd(mhzText(plan.realOutputMHz));
    case ErrorHz:
        return fromStd(hzText(plan.errorHz));
    case ErrorPpm:
        return fromStd(ppmText(plan.ppm));
    case Registers:
        return plan.usable ? QStringLiteral("fit") : fromStd(plan.reason);
    default:
        return {};
    }
}

QVariant PlanModel::sortValue(int row, int column) const {
    const PlanRow& plan = m_rows[row].plan;
    if (column >= Columns) {
        const auto& loop = m_rows[row].loop;
        return loop && *loop ? loopSortValue(**loop, column)
                             : std::numeric_limits<double>::infinity();
    }
    switch (column) {
    case Mark:
        return row;
    case Fcomp:
        return sortable(plan.fcompKHz);
    case R:
        return plan.r;
    case N:
        return plan.n;
    case B:
        return plan.counters ? plan.counters->b : std::numeric_limits<int>::max();
    case A:
        return plan.counters ? plan.counters->a : std::numeric_limits<int>::max();
    case RealFcomp:
        return sortable(plan.realComparisonKHz);
    case RealOutput:
        return sortable(plan.realOutputMHz);
    case ErrorHz:
        return sortable(plan.errorHz);
    case ErrorPpm:
        return sortable(plan.ppm);
    default:
        return cellText(row, column);
    }
}

QVariant PlanModel::data(const QModelIndex& index, int role) const {
    // Views and the sort proxy ask about the invalid index too (a point
    // between rows, an empty table): no data, and nothing to warn about.
    if (!index.isValid()) {
        return {};
    }
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    const bool best = row == 0 && m_rows[row].plan.usable;
    const bool current = row == m_current;
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, column);
    case Qt::TextAlignmentRole: {
        const bool number = column != Mark && column != Registers;
        return QVariant::fromValue((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    case Qt::FontRole:
        if (best) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::BackgroundRole:
        return current ? QVariant(kCurrentBackground) : QVariant();
    case Qt::ForegroundRole:
        return current ? QVariant(kCurrentText) : QVariant();
    // Said with the cell, as a screen reader does not always say the header
    // of a cell in a view: which column and which row of how many.
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("%1, row %2 of %3")
            .arg(headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())
            .arg(row + 1)
            .arg(rowCount());
    // Why a row has no loop figures.
    case Qt::ToolTipRole:
        if (column >= Columns && m_rows[row].loop && !*m_rows[row].loop) {
            return fromStd(m_rows[row].loop->error().message);
        }
        return {};
    case ComparisonRole:
        return m_rows[row].comparison;
    case SortRole:
        return sortValue(row, column);
    default:
        return {};
    }
}

} // namespace lmx
