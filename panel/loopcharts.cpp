// SPDX-License-Identifier: MIT
#include "panel/loopcharts.h"

#include "panel/loopfigures.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace lmx {

namespace {

constexpr QSize kLeastPlotSize(380, 280);

QChartView* makeView(QChart* chart, QWidget* parent, const char* objectName) {
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QLatin1String(objectName));
    view->setRenderHint(QPainter::Antialiasing);
    // The figures are in the text beside it; the keyboard has nothing to do here.
    view->setFocusPolicy(Qt::NoFocus);
    view->setMinimumSize(kLeastPlotSize);
    chart->legend()->setAlignment(Qt::AlignBottom);
    matchPalette(chart, parent);
    return view;
}

// A reference line, dashed and left out of the legend.
QLineSeries* referenceLine(QChart* chart, const QColor& colour) {
    auto* line = new QLineSeries(chart);
    chart->addSeries(line);
    QPen pen(colour);
    pen.setStyle(Qt::DashLine);
    pen.setWidthF(1.0);
    line->setPen(pen);
    chart->legend()->markers(line).constFirst()->setVisible(false);
    return line;
}

// Qt Charts cuts a label to "..." when it thinks it short of room, which it
// does for a left axis whose labels change after the first layout.
void addAxis(QChart* chart, QAbstractAxis* axis, Qt::Alignment where) {
    axis->setTruncateLabels(false);
    chart->addAxis(axis, where);
}

void attach(QAbstractSeries* series, std::initializer_list<QAbstractAxis*> axes) {
    for (QAbstractAxis* axis : axes) {
        series->attachAxis(axis);
    }
}

// Round outward to a whole number of steps, with ticks on each step.
void fitLinear(QValueAxis* axis, double low, double high, double step) {
    double from = std::floor(low / step) * step;
    double to = std::ceil(high / step) * step;
    if (to <= from) {
        to = from + step;
    }
    while ((to - from) / step > 8) {
        step *= 2;
        from = std::floor(low / step) * step;
        to = std::ceil(high / step) * step;
    }
    axis->setRange(from, to);
    axis->setTickCount(int(std::lround((to - from) / step)) + 1);
}

double decadeBelow(double value) {
    return std::pow(10.0, std::floor(std::log10(value)));
}

double decadeAbove(double value) {
    return std::pow(10.0, std::ceil(std::log10(value)));
}

// An empty plot shows its title alone: axes over nothing would show
// made-up ranges.
void showAxes(QChart* chart, bool shown) {
    for (QAbstractAxis* axis : chart->axes()) {
        axis->setVisible(shown);
    }
    chart->legend()->setVisible(shown);
}

QColor referenceColour(const QChart* chart) {
    return chart->theme() == QChart::ChartThemeDark ? QColor(190, 190, 190) : QColor(90, 90, 90);
}

} // namespace

void matchPalette(QChart* chart, const QWidget* window) {
    const bool dark = window && window->palette().color(QPalette::Window).lightness() < 128;
    chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
}

BodePlot::BodePlot(QWidget* parent, const char* objectName) {
    m_chart = new QChart;
    m_chart->setTitle(QStringLiteral("Open-loop gain and phase"));
    m_view = makeView(m_chart, parent, objectName);

    m_gain = new QLineSeries(m_chart);
    m_gain->setName(QStringLiteral("Gain"));
    m_phase = new QLineSeries(m_chart);
    m_phase->setName(QStringLiteral("Phase"));
    m_crossover = new QScatterSeries(m_chart);
    m_crossover->setMarkerSize(10);
    m_margin = new QLineSeries(m_chart);
    // The marker last, drawn over the margin's bar.
    for (QAbstractSeries* series :
         std::initializer_list<QAbstractSeries*>{m_gain, m_phase, m_margin, m_crossover}) {
        m_chart->addSeries(series);
    }
    QPen margin = m_margin->pen();
    margin.setWidthF(4.0);
    m_margin->setPen(margin);
    const QColor reference = referenceColour(m_chart);
    m_zeroDb = referenceLine(m_chart, reference);
    m_minus180 = referenceLine(m_chart, reference);

    m_frequency = new QLogValueAxis(m_chart);
    m_frequency->setBase(10);
    m_frequency->setLabelFormat(QStringLiteral("%g"));
    m_frequency->setMinorTickCount(8);
    m_frequency->setTitleText(QStringLiteral("Frequency (kHz)"));
    m_gainAxis = new QValueAxis(m_chart);
    m_gainAxis->setTitleText(QStringLiteral("Gain (dB)"));
    m_gainAxis->setLabelFormat(QStringLiteral("%.0f"));
    m_phaseAxis = new QValueAxis(m_chart);
    m_phaseAxis->setTitleText(QStringLiteral("Phase (\u00b0)"));
    m_phaseAxis->setLabelFormat(QStringLiteral("%.0f"));
    addAxis(m_chart, m_frequency, Qt::AlignBottom);
    addAxis(m_chart, m_gainAxis, Qt::AlignLeft);
    addAxis(m_chart, m_phaseAxis, Qt::AlignRight);
    attach(m_gain, {m_frequency, m_gainAxis});
    attach(m_crossover, {m_frequency, m_gainAxis});
    attach(m_zeroDb, {m_frequency, m_gainAxis});
    attach(m_phase, {m_frequency, m_phaseAxis});
    attach(m_margin, {m_frequency, m_phaseAxis});
    attach(m_minus180, {m_frequency, m_phaseAxis});
}

void BodePlot::plot(const std::vector<BodePoint>& points, const LoopAnalysis& analysis) {
    if (points.size() < 2) {
        clear(QStringLiteral("No open-loop response to plot."));
        return;
    }
    QList<QPointF> gain;
    QList<QPointF> phase;
    gain.reserve(qsizetype(points.size()));
    phase.reserve(qsizetype(points.size()));
    double gainLow = 0;
    double gainHigh = 0;
    // Room below -180 degrees, so that the margin's bar starts on a line of its own.
    double phaseLow = -200;
    double phaseHigh = -90;
    for (const BodePoint& p : points) {
        gain.append({p.hz / 1e3, p.gainDb});
        phase.append({p.hz / 1e3, p.phaseDeg});
        gainLow = std::min(gainLow, p.gainDb);
        gainHigh = std::max(gainHigh, p.gainDb);
        phaseLow = std::min(phaseLow, p.phaseDeg);
        phaseHigh = std::max(phaseHigh, p.phaseDeg);
    }
    m_gain->replace(gain);
    m_phase->replace(phase);
    const double from = points.front().hz;
    const double to = points.back().hz;
    // In kHz, whose labels ("0.1" to "10000") need no exponent.
    const double left = decadeBelow(from) / 1e3;
    const double right = decadeAbove(to) / 1e3;
    m_frequency->setRange(left, right);
    fitLinear(m_gainAxis, gainLow, gainHigh, 20);
    fitLinear(m_phaseAxis, phaseLow, phaseHigh, 45);

    const double crossover = analysis.bandwidthHz;
    const double phaseThere = analysis.phaseMarginDeg - 180;
    m_zeroDb->replace({{left, 0}, {right, 0}});
    m_minus180->replace({{left, -180}, {right, -180}});
    m_crossover->replace({{crossover / 1e3, 0}});
    m_crossover->setName(QStringLiteral("Crossover %1").arg(frequencyText(crossover)));
    m_margin->replace({{crossover / 1e3, -180}, {crossover / 1e3, phaseThere}});
    m_margin->setName(QStringLiteral("Margin %1").arg(degreesText(analysis.phaseMarginDeg)));
    showAxes(m_chart, true);

    m_text = QStringLiteral("Open-loop gain and phase from %1 to %2: the gain crosses 0 dB at %3, "
                            "where the phase is %4, a phase margin of %5 above -180\u00b0.")
                 .arg(frequencyText(from), frequencyText(to), frequencyText(crossover),
                      degreesText(phaseThere), degreesText(analysis.phaseMarginDeg));
    m_view->setAccessibleDescription(m_text);
}

void BodePlot::clear(const QString& why) {
    for (QXYSeries* series : std::initializer_list<QXYSeries*>{m_gain, m_phase, m_zeroDb,
                                                               m_minus180, m_crossover, m_margin}) {
        series->clear();
    }
    showAxes(m_chart, false);
    m_text = QStringLiteral("No open-loop plot: %1").arg(why);
    m_view->setAccessibleDescription(m_text);
}

HopPlot::HopPlot(QWidget* parent, const char* objectName) {
    m_chart = new QChart;
    m_chart->setTitle(QStringLiteral("Distance from the new frequency after the hop"));
    m_view = makeView(m_chart, parent, objectName);

    m_bandTop = new QLineSeries(m_chart);
    m_bandBottom = new QLineSeries(m_chart);
    m_band = new QAreaSeries(m_bandTop, m_bandBottom);
    QColor fill(0, 160, 0, 70);
    m_band->setBrush(fill);
    m_band->setPen(QPen(QColor(0, 140, 0), 1.0));
    m_offset = new QLineSeries(m_chart);
    m_offset->setName(QStringLiteral("Output"));
    m_lock = new QLineSeries(m_chart);
    for (QAbstractSeries* series :
         std::initializer_list<QAbstractSeries*>{m_band, m_offset, m_lock}) {
        m_chart->addSeries(series);
    }
    // Not the theme's next colour, which is the band's green.
    m_offset->setPen(QPen(QColor(30, 120, 220), 2.0));
    QPen lock(QColor(200, 0, 0));
    lock.setWidthF(2.0);
    lock.setStyle(Qt::DashLine);
    m_lock->setPen(lock);

    m_time = new QValueAxis(m_chart);
    m_time->setLabelFormat(QStringLiteral("%g"));
    m_distance = new QLogValueAxis(m_chart);
    m_distance->setBase(10);
    m_distance->setLabelFormat(QStringLiteral("%g"));
    m_distance->setTitleText(QStringLiteral("Distance (kHz)"));
    addAxis(m_chart, m_time, Qt::AlignBottom);
    addAxis(m_chart, m_distance, Qt::AlignLeft);
    for (QAbstractSeries* series :
         std::initializer_list<QAbstractSeries*>{m_band, m_offset, m_lock}) {
        attach(series, {m_time, m_distance});
    }
}

double HopPlot::overshootHz(const std::vector<HopPoint>& points) {
    if (points.empty() || points.front().offsetHz == 0) {
        return 0;
    }
    // The output starts on one side of its new frequency; past it is the other.
    const double past = points.front().offsetHz < 0 ? 1.0 : -1.0;
    double most = 0;
    for (const HopPoint& p : points) {
        most = std::max(most, past * p.offsetHz);
    }
    return most;
}

void HopPlot::plot(const std::vector<HopPoint>& points, const LoopAnalysis& analysis) {
    if (points.size() < 2) {
        clear(QStringLiteral("No hop to plot."));
        return;
    }
    const Hop& hop = analysis.hop;
    const double end = points.back().seconds;
    // Microseconds for a hop that settles within a millisecond, else ms.
    const bool micro = end < 2e-3;
    const double scale = micro ? 1e6 : 1e3;
    m_time->setTitleText(micro ? QStringLiteral("Time after the hop (\u00b5s)")
                               : QStringLiteral("Time after the hop (ms)"));
    double largest = hop.toleranceHz;
    for (const HopPoint& p : points) {
        largest = std::max(largest, std::fabs(p.offsetHz));
    }
    // In kHz, whose labels need no exponent for hops up to a GHz.
    const double floor = decadeBelow(hop.toleranceHz / 100) / 1e3;
    const double ceiling = decadeAbove(largest * 1.01) / 1e3;
    const double tolerance = hop.toleranceHz / 1e3;
    QList<QPointF> offset;
    offset.reserve(qsizetype(points.size()));
    for (const HopPoint& p : points) {
        offset.append({p.seconds * scale, std::max(std::fabs(p.offsetHz) / 1e3, floor)});
    }
    m_offset->replace(offset);
    m_time->setRange(0, end * scale);
    m_time->applyNiceNumbers();
    const double last = m_time->max();
    m_bandTop->replace({{0, tolerance}, {last, tolerance}});
    m_bandBottom->replace({{0, floor}, {last, floor}});
    m_band->setName(QStringLiteral("Within %1").arg(frequencyText(hop.toleranceHz)));
    m_distance->setRange(floor, ceiling);
    if (analysis.lockTimeS) {
        const double at = *analysis.lockTimeS * scale;
        m_lock->replace({{at, floor}, {at, ceiling}});
        m_lock->setName(QStringLiteral("Locked at %1").arg(durationText(*analysis.lockTimeS)));
        m_chart->legend()->markers(m_lock).constFirst()->setVisible(true);
    } else {
        m_lock->clear();
        m_chart->legend()->markers(m_lock).constFirst()->setVisible(false);
    }
    showAxes(m_chart, true);

    const double overshoot = overshootHz(points);
    m_text = QStringLiteral("After %1 the output starts %2 from its new frequency")
                 .arg(hopText(hop), frequencyText(std::fabs(points.front().offsetHz)));
    m_text += overshoot > 0
                  ? QStringLiteral(", swings up to %1 past it").arg(frequencyText(overshoot))
                  : QStringLiteral(", never passes it");
    m_text += analysis.lockTimeS
                  ? QStringLiteral(", and stays within %1 of it from %2 on.")
                        .arg(frequencyText(hop.toleranceHz), durationText(*analysis.lockTimeS))
                  : QStringLiteral(", and never stays within %1 of it: the loop is unstable.")
                        .arg(frequencyText(hop.toleranceHz));
    m_view->setAccessibleDescription(m_text);
}

void HopPlot::clear(const QString& why) {
    for (QXYSeries* series :
         std::initializer_list<QXYSeries*>{m_offset, m_bandTop, m_bandBottom, m_lock}) {
        series->clear();
    }
    showAxes(m_chart, false);
    m_text = QStringLiteral("No hop plot: %1").arg(why);
    m_view->setAccessibleDescription(m_text);
}

} // namespace lmx
