// SPDX-License-Identifier: MIT
#pragma once

// The Loop window's two plots, drawn by Qt Charts: the open-loop gain and
// phase against frequency on a log axis, with the crossover and the phase
// margin marked; and the output's distance from its new frequency against
// time after a hop, on a log axis, with the tolerance band and the lock time
// marked.
//
// Each plot is built once with its series and axes; plot() replaces the
// points and the ranges, so that following every keystroke costs no new
// chart. Each also writes what it shows as a sentence (text()), which the
// window puts under the plot and on the plot's accessible description: a
// screen reader hears every figure the plot shows.

#include "registers/loop.h"

#include <QString>
#include <vector>

class QAreaSeries;
class QChart;
class QChartView;
class QLineSeries;
class QLogValueAxis;
class QScatterSeries;
class QValueAxis;
class QWidget;

namespace lmx {

class BodePlot {
public:
    BodePlot(QWidget* parent, const char* objectName);

    [[nodiscard]] QChartView* view() const { return m_view; }

    void plot(const std::vector<BodePoint>& points, const LoopAnalysis& analysis);
    // No loop to plot: empty, with why.
    void clear(const QString& why);
    [[nodiscard]] const QString& text() const { return m_text; }

private:
    QChartView* m_view = nullptr;
    QChart* m_chart = nullptr;
    QLineSeries* m_gain = nullptr;
    QLineSeries* m_phase = nullptr;
    QLineSeries* m_zeroDb = nullptr;
    QLineSeries* m_minus180 = nullptr;
    QScatterSeries* m_crossover = nullptr;
    QLineSeries* m_margin = nullptr;
    QLogValueAxis* m_frequency = nullptr;
    QValueAxis* m_gainAxis = nullptr;
    QValueAxis* m_phaseAxis = nullptr;
    QString m_text;
};

class HopPlot {
public:
    HopPlot(QWidget* parent, const char* objectName);

    [[nodiscard]] QChartView* view() const { return m_view; }

    void plot(const std::vector<HopPoint>& points, const LoopAnalysis& analysis);
    void clear(const QString& why);
    [[nodiscard]] const QString& text() const { return m_text; }

    // The largest swing past the new frequency, against the hop's direction;
    // 0 when the output never passes it.
    [[nodiscard]] static double overshootHz(const std::vector<HopPoint>& points);

private:
    QChartView* m_view = nullptr;
    QChart* m_chart = nullptr;
    QLineSeries* m_offset = nullptr;
    QLineSeries* m_bandTop = nullptr;
    QLineSeries* m_bandBottom = nullptr;
    QAreaSeries* m_band = nullptr;
    QLineSeries* m_lock = nullptr;
    QValueAxis* m_time = nullptr;
    QLogValueAxis* m_distance = nullptr;
    QString m_text;
};

// Light or dark plots, as the window's palette is.
void matchPalette(QChart* chart, const QWidget* window);

} // namespace lmx
