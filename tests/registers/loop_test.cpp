// SPDX-License-Identifier: MIT
#include "registers/loop.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace lmx {
namespace {

using std::numbers::pi;

// Banerjee, "PLL Performance, Simulation, and Design" (5th ed.), the worked
// 2nd-order passive filter: fc 10 kHz, phase margin 49.2 degrees, Kphi 1 mA,
// Kvco 60 MHz/V, 1930-1990 MHz at 50 kHz (designed at the band's geometric
// middle), gamma 1.024; the book gets C1 = 0.145 nF, C2 = 0.906 nF,
// R2 = 47.8 kOhm.
DesignRequest banerjee2nd() {
    return {.bandwidthHz = 10e3,
            .phaseMarginDeg = 49.2,
            .order = FilterOrder::Second,
            .gamma = 1.024,
            .t31 = 0,
            .kvcoMHzPerV = 60,
            .icpMA = 1,
            .n = std::sqrt(1930.0 * 1990.0) / 0.05,
            .fcompHz = 50e3};
}

LoopDescription describedBy(const LoopFilter& filter) {
    return {.kvcoMHzPerV = 60,
            .icpCheckedMA = 1.0,
            .icpUncheckedMA = {},
            .filter = filter,
            .pn1HzDbc = {}};
}

TEST(LoopDesign, BanerjeesSecondOrderExample) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_NEAR(d->exact.c1nF, 0.145, 0.0015);
    EXPECT_NEAR(d->exact.c2nF, 0.906, 0.005);
    EXPECT_NEAR(d->exact.r2kOhm, 47.8, 0.25);
    EXPECT_EQ(d->exact.c3nF, 0);
    // Rounded to parts one can buy: E12 capacitors, E24 resistors.
    EXPECT_EQ(d->rounded.c1nF, 0.15);
    EXPECT_EQ(d->rounded.c2nF, 1.0);
    EXPECT_EQ(d->rounded.r2kOhm, 47.0);
}

// National Semiconductor's PLLatinum datasheets (LMX2301, LMX2314,
// "Application Information: Loop Filter Design", equations 7 to 11) give the
// 2nd-order filter for gamma = 1 in closed form:
//   T1 = (sec(phi) - tan(phi)) / wp,  T2 = 1 / (wp^2 T1),
//   C1 = T1/T2 * Kphi Kvco / (wp^2 N) * sqrt((1 + (wp T2)^2) / (1 + (wp T1)^2)),
//   C2 = C1 (T2/T1 - 1),  R2 = T2 / C2,
// with their rule of thumb of a 45 degree margin. Worked here for 900 MHz at
// 200 kHz, Kphi 1 mA, Kvco 20 MHz/V and a 10 kHz loop.
TEST(LoopDesign, GammaOneIsTheDatasheetsClosedForm) {
    const double wp = 2 * pi * 10e3;
    const double phi = 45 * pi / 180;
    const double n = 900e6 / 200e3;
    const double t1 = (1 / std::cos(phi) - std::tan(phi)) / wp;
    const double t2 = 1 / (wp * wp * t1);
    const double c1 = t1 / t2 * 1e-3 * 20e6 / (wp * wp * n) *
                      std::sqrt((1 + wp * wp * t2 * t2) / (1 + wp * wp * t1 * t1));
    const double c2 = c1 * (t2 / t1 - 1);
    const double r2 = t2 / c2;

    const auto d = designLoop({.bandwidthHz = 10e3,
                               .phaseMarginDeg = 45,
                               .order = FilterOrder::Second,
                               .gamma = 1,
                               .kvcoMHzPerV = 20,
                               .icpMA = 1,
                               .n = n,
                               .fcompHz = 200e3});
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_NEAR(d->exact.c1nF, c1 * 1e9, c1 * 1e9 * 1e-9);
    EXPECT_NEAR(d->exact.c2nF, c2 * 1e9, c2 * 1e9 * 1e-9);
    EXPECT_NEAR(d->exact.r2kOhm, r2 * 1e-3, r2 * 1e-3 * 1e-9);
}

struct RoundTripCase {
    const char* name;
    DesignRequest request;
};

// A filter designed for a bandwidth and a margin, analysed again, gives them
// back; and the rounded filter's own figures are what its analysis says.
TEST(LoopDesign, ADesignAnalysedAgainReturnsItsBandwidthAndMargin) {
    DesignRequest third = banerjee2nd();
    third.order = FilterOrder::Third;
    third.gamma = 1.136;
    third.t31 = 0.6;
    third.phaseMarginDeg = 47.8;
    DesignRequest wide = third;
    wide.bandwidthHz = 40e3;
    wide.t31 = 0.3;
    wide.fcompHz = 1e6;
    wide.n = 1000;
    DesignRequest lowMargin = banerjee2nd();
    lowMargin.phaseMarginDeg = 35;
    lowMargin.gamma = 1;
    const RoundTripCase cases[] = {
        {"banerjee 2nd order", banerjee2nd()},
        {"3rd order, gamma 1.136, T31 0.6", third},
        {"3rd order, 40 kHz, T31 0.3", wide},
        {"2nd order, 35 degrees, gamma 1", lowMargin},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = designLoop(c.request);
        ASSERT_TRUE(d.has_value()) << d.error().message;
        const LoopSetting setting{
            .n = c.request.n, .fcompHz = c.request.fcompHz, .chargePump = true};
        LoopDescription loop = describedBy(d->exact);
        loop.kvcoMHzPerV = c.request.kvcoMHzPerV;
        loop.icpCheckedMA = c.request.icpMA;
        const auto a = analyseLoop(loop, setting);
        ASSERT_TRUE(a.has_value()) << a.error().message;
        EXPECT_NEAR(a->bandwidthHz, c.request.bandwidthHz, c.request.bandwidthHz * 1e-6);
        EXPECT_NEAR(a->phaseMarginDeg, c.request.phaseMarginDeg, 1e-4);

        loop.filter = d->rounded;
        const auto r = analyseLoop(loop, setting);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_NEAR(d->roundedBandwidthHz, r->bandwidthHz, r->bandwidthHz * 1e-9);
        EXPECT_NEAR(d->roundedPhaseMarginDeg, r->phaseMarginDeg, 1e-9);
        // Rounding moves the figures, but not far.
        EXPECT_NEAR(r->bandwidthHz, c.request.bandwidthHz, c.request.bandwidthHz * 0.25);
    }
}

TEST(LoopDesign, ImpossibleRequestsAreRefusedWithWhatToChange) {
    struct Row {
        const char* name;
        void (*change)(DesignRequest&);
        const char* says;
    };
    const Row rows[] = {
        {"margin of 90 degrees", [](DesignRequest& r) { r.phaseMarginDeg = 90; },
         "between 0 and 90"},
        {"no bandwidth", [](DesignRequest& r) { r.bandwidthHz = 0; }, "bandwidth"},
        {"T31 of 1",
         [](DesignRequest& r) {
             r.order = FilterOrder::Third;
             r.t31 = 1;
         },
         "T31"},
        {"no VCO gain", [](DesignRequest& r) { r.kvcoMHzPerV = 0; }, "VCO gain"},
        // Where the margin equation has no root the solver's bracket fails:
        // a refusal, not an exception.
        {"3rd order, gamma 1e-15",
         [](DesignRequest& r) {
             r.order = FilterOrder::Third;
             r.t31 = 0.6;
             r.gamma = 1e-15;
         },
         "gamma and T31"},
        {"no N", [](DesignRequest& r) { r.n = 0; }, "N"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DesignRequest r = banerjee2nd();
        row.change(r);
        const auto d = designLoop(r);
        ASSERT_FALSE(d.has_value());
        EXPECT_NE(d.error().message.find(row.says), std::string::npos) << d.error().message;
    }
}

// The closed loop worked out here from the textbook's rational open-loop gain
// G(s) = K (1 + s T2) / (s^2 N A0 (1 + s T1)), not from the filter's circuit,
// on a dense grid.
TEST(LoopAnalysis, ClosedLoopFiguresMatchADenseScanOfTheTextbookForm) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    const LoopFilter& f = d->exact;
    const double c1 = f.c1nF * 1e-9;
    const double c2 = f.c2nF * 1e-9;
    const double r2 = f.r2kOhm * 1e3;
    const double a0 = c1 + c2;
    const double t2 = r2 * c2;
    const double t1 = r2 * c1 * c2 / a0;
    const double n = banerjee2nd().n;
    const double k = 1e-3 * 60e6;
    double peak = 0;
    double cutoff = 0;
    for (double hz = 100; hz < 1e6; hz *= 1.0001) {
        const std::complex<double> s{0, 2 * pi * hz};
        const auto g = k * (1.0 + s * t2) / (s * s * n * a0 * (1.0 + s * t1));
        const double t = std::abs(g / (1.0 + g));
        peak = std::max(peak, t);
        if (t >= std::sqrt(0.5)) {
            cutoff = hz;
        }
    }
    const auto a = analyseLoop(describedBy(f), {.n = n, .fcompHz = 50e3, .chargePump = true});
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_NEAR(a->closedLoop3dBHz, cutoff, cutoff * 2e-4);
    EXPECT_NEAR(a->peakingDb, 20 * std::log10(peak), 1e-3);
    EXPECT_GT(a->peakingDb, 1);
}

// The same loop written from its circuit, independently: the pump drives
// Icp times the phase error (in cycles) into C1's node; C2 hangs from it
// through R2 (and C3 through R3 carries the VCO's tuning voltage); the VCO
// runs Kvco per volt; the phase error gains one cycle for every cycle the
// divided output falls behind the reference. Classic fixed-step RK4.
struct Circuit {
    double icp, kvco, n, c1, c2, r2, c3, r3;
    bool third;
};

struct State {
    double u1, u2, u3, cycles;
};

State derivative(const Circuit& c, const State& s, double vLocked) {
    const double pump = c.icp * s.cycles;
    const double i2 = (s.u1 - s.u2) / c.r2;
    const double i3 = c.third ? (s.u1 - s.u3) / c.r3 : 0;
    const double vTune = c.third ? s.u3 : s.u1;
    const double offsetHz = c.kvco * (vTune - vLocked);
    return {(pump - i2 - i3) / c.c1, i2 / c.c2, c.third ? i3 / c.c3 : 0, -offsetHz / c.n};
}

State plus(const State& a, const State& b, double h) {
    return {a.u1 + h * b.u1, a.u2 + h * b.u2, a.u3 + h * b.u3, a.cycles + h * b.cycles};
}

struct Rk4Result {
    double lockTimeS;
    double peakCycles;
};

Rk4Result rk4LockTime(const Circuit& c, double stepHz, double toleranceHz, double spanS, double h) {
    const double vOld = 1.0;
    const double vLocked = vOld + stepHz / c.kvco;
    State s{vOld, vOld, vOld, 0};
    double lastOutside = 0;
    double peak = 0;
    double previousOffset = -stepHz;
    for (double t = 0; t < spanS; t += h) {
        const State k1 = derivative(c, s, vLocked);
        const State k2 = derivative(c, plus(s, k1, h / 2), vLocked);
        const State k3 = derivative(c, plus(s, k2, h / 2), vLocked);
        const State k4 = derivative(c, plus(s, k3, h), vLocked);
        s = {s.u1 + h / 6 * (k1.u1 + 2 * k2.u1 + 2 * k3.u1 + k4.u1),
             s.u2 + h / 6 * (k1.u2 + 2 * k2.u2 + 2 * k3.u2 + k4.u2),
             s.u3 + h / 6 * (k1.u3 + 2 * k2.u3 + 2 * k3.u3 + k4.u3),
             s.cycles + h / 6 * (k1.cycles + 2 * k2.cycles + 2 * k3.cycles + k4.cycles)};
        const double offset = c.kvco * ((c.third ? s.u3 : s.u1) - vLocked);
        peak = std::max(peak, std::abs(s.cycles));
        if (std::abs(previousOffset) > toleranceHz && std::abs(offset) <= toleranceHz) {
            // Where the straight line between the samples enters the band.
            const double edge = previousOffset > 0 ? toleranceHz : -toleranceHz;
            lastOutside = t + h * (edge - previousOffset) / (offset - previousOffset);
        }
        previousOffset = offset;
    }
    return {lastOutside, peak};
}

TEST(LoopAnalysis, LockTimeAgreesWithAnIndependentIntegrationAtTwoHops) {
    DesignRequest third = banerjee2nd();
    third.order = FilterOrder::Third;
    third.gamma = 1.136;
    third.t31 = 0.6;
    third.phaseMarginDeg = 47.8;
    for (const DesignRequest& request : {banerjee2nd(), third}) {
        const auto d = designLoop(request);
        ASSERT_TRUE(d.has_value());
        const LoopFilter& f = d->exact;
        const Circuit circuit{1e-3,          60e6,           request.n,
                              f.c1nF * 1e-9, f.c2nF * 1e-9,  f.r2kOhm * 1e3,
                              f.c3nF * 1e-9, f.r3kOhm * 1e3, f.order == FilterOrder::Third};
        for (const double stepMHz : {1.0, 30.0}) {
            SCOPED_TRACE(std::string(circuit.third ? "3rd order, " : "2nd order, ") +
                         std::to_string(stepMHz) + " MHz");
            const Hop hop{.stepMHz = stepMHz, .toleranceHz = 1000};
            const auto a = analyseLoop(describedBy(f),
                                       {.n = request.n, .fcompHz = 50e3, .chargePump = true}, hop);
            ASSERT_TRUE(a.has_value()) << a.error().message;
            ASSERT_TRUE(a->lockTimeS.has_value());
            const Rk4Result rk4 = rk4LockTime(circuit, stepMHz * 1e6, 1000, 2e-3, 2e-9);
            EXPECT_NEAR(*a->lockTimeS, rk4.lockTimeS, rk4.lockTimeS * 2e-3);
            EXPECT_NEAR(a->peakPhaseErrorNs, rk4.peakCycles * 20000, rk4.peakCycles * 20000 * 2e-3);
        }
    }
}

TEST(LoopAnalysis, ABiggerHopTakesLongerAndATighterBandToo) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    const LoopSetting setting{.n = banerjee2nd().n, .fcompHz = 50e3, .chargePump = true};
    const auto small =
        analyseLoop(describedBy(d->exact), setting, {.stepMHz = 1, .toleranceHz = 1000});
    const auto big =
        analyseLoop(describedBy(d->exact), setting, {.stepMHz = 10, .toleranceHz = 1000});
    const auto tight =
        analyseLoop(describedBy(d->exact), setting, {.stepMHz = 1, .toleranceHz = 10});
    const auto inside =
        analyseLoop(describedBy(d->exact), setting, {.stepMHz = 0.0005, .toleranceHz = 1000});
    ASSERT_TRUE(small && big && tight && inside);
    EXPECT_GT(*big->lockTimeS, *small->lockTimeS);
    EXPECT_GT(*tight->lockTimeS, *small->lockTimeS);
    EXPECT_EQ(*inside->lockTimeS, 0);
    // A 10 kHz loop with a 49 degree margin settles a 1 MHz hop to 1 kHz in
    // a few of its own periods, not in microseconds or seconds.
    EXPECT_GT(*small->lockTimeS, 1e-4);
    EXPECT_LT(*small->lockTimeS, 1e-3);
}

TEST(LoopAnalysis, InBandNoiseOnlyWithAFloorGiven) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    LoopDescription loop = describedBy(d->exact);
    const LoopSetting setting{.n = 39000, .fcompHz = 50e3, .chargePump = true};
    const auto without = analyseLoop(loop, setting);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->inbandNoiseDbcHz.has_value());
    loop.pn1HzDbc = -210;
    const auto with = analyseLoop(loop, setting);
    ASSERT_TRUE(with.has_value());
    ASSERT_TRUE(with->inbandNoiseDbcHz.has_value());
    EXPECT_NEAR(*with->inbandNoiseDbcHz, -210 + 10 * std::log10(50e3) + 20 * std::log10(39000.0),
                1e-9);
}

TEST(LoopAnalysis, WarningsSayWhatToChange) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    DesignRequest thin = banerjee2nd();
    thin.phaseMarginDeg = 20;
    thin.gamma = 1;
    const auto low = designLoop(thin);
    ASSERT_TRUE(low.has_value());
    struct Row {
        const char* name;
        LoopFilter filter;
        double fcompHz;
        double stepMHz;
        std::vector<std::string> says;
    };
    const Row rows[] = {
        {"as designed, below a tenth of 200 kHz", d->exact, 200e3, 1, {}},
        {"margin of 20 degrees", low->exact, 200e3, 1, {"under 30", "loop design"}},
        // The book's own example: its 10 kHz loop runs at 50 kHz.
        {"a 10 kHz loop at 50 kHz",
         d->exact,
         50e3,
         1,
         {"above a tenth of the 50 kHz", "higher comparison"}},
        // The phase error grows with step / N: at N = 39000 only a hop of
        // gigahertz makes it pass a whole comparison period.
        {"a 5 GHz hop slips cycles", d->exact, 200e3, 5000, {"slips cycles", "smaller steps"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto a =
            analyseLoop(describedBy(row.filter),
                        {.n = banerjee2nd().n, .fcompHz = row.fcompHz, .chargePump = true},
                        {.stepMHz = row.stepMHz, .toleranceHz = 1000});
        ASSERT_TRUE(a.has_value()) << a.error().message;
        std::string all;
        for (const std::string& w : a->warnings) {
            all += w + "\n";
        }
        if (row.says.empty()) {
            EXPECT_TRUE(a->warnings.empty()) << all;
        }
        for (const std::string& s : row.says) {
            EXPECT_NE(all.find(s), std::string::npos) << all;
        }
    }
}

TEST(LoopAnalysis, AMissingEntryForTheBoxsStateIsNamed) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    LoopDescription loop = describedBy(d->exact);
    const LoopSetting unchecked{.n = 39000, .fcompHz = 50e3, .chargePump = false};
    const auto a = analyseLoop(loop, unchecked);
    ASSERT_FALSE(a.has_value());
    EXPECT_NE(a.error().message.find("icp-unchecked-ma"), std::string::npos) << a.error().message;
    EXPECT_NE(a.error().message.find("unchecked"), std::string::npos);

    loop.icpUncheckedMA = 0.25;
    const auto b = analyseLoop(loop, unchecked);
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ(b->icpMA, 0.25);
    // A quarter of the current: the loop is narrower than with the box checked.
    const auto checked = analyseLoop(loop, {.n = 39000, .fcompHz = 50e3, .chargePump = true});
    ASSERT_TRUE(checked.has_value());
    EXPECT_LT(b->bandwidthHz, checked->bandwidthHz * 0.6);

    loop.kvcoMHzPerV = 0;
    const auto noGain = analyseLoop(loop, unchecked);
    ASSERT_FALSE(noGain.has_value());
    EXPECT_NE(noGain.error().message.find("VCO gain"), std::string::npos);
}

TEST(LoopAnalysis, ValuesTooFarApartAreRefusedNotThrown) {
    // Above 0 as written, but 0 once in farads: the model would divide by it.
    LoopFilter tiny{.order = FilterOrder::Second, .c1nF = 1e-320, .c2nF = 1, .r2kOhm = 47};
    const auto a =
        analyseLoop(describedBy(tiny), {.n = 39000, .fcompHz = 50e3, .chargePump = true});
    ASSERT_FALSE(a.has_value());
    EXPECT_NE(a.error().message.find("too far apart"), std::string::npos) << a.error().message;
}

TEST(LoopAnalysis, PlotsFollowTheSameLoop) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    const LoopSetting setting{.n = banerjee2nd().n, .fcompHz = 50e3, .chargePump = true};
    const auto bode = openLoopResponse(describedBy(d->exact), setting, 1e3, 1e5, 201);
    ASSERT_TRUE(bode.has_value());
    ASSERT_EQ(bode->size(), 201u);
    // 201 points over two decades: the 101st is 10 kHz, the crossover.
    EXPECT_NEAR((*bode)[100].hz, 1e4, 1e-6);
    EXPECT_NEAR((*bode)[100].gainDb, 0, 1e-3);
    EXPECT_NEAR((*bode)[100].phaseDeg, 49.2 - 180, 1e-3);

    const Hop hop{.stepMHz = 1, .toleranceHz = 1000};
    const auto a = analyseLoop(describedBy(d->exact), setting, hop);
    const auto hopped = hopResponse(describedBy(d->exact), setting, hop, 500);
    ASSERT_TRUE(a.has_value() && hopped.has_value());
    EXPECT_EQ(hopped->front().seconds, 0);
    EXPECT_NEAR(hopped->front().offsetHz, -1e6, 1e-6);
    EXPECT_NEAR(hopped->back().seconds, *a->lockTimeS * 1.25, 1e-12);
    EXPECT_LE(std::abs(hopped->back().offsetHz), 1000);
}

LoopDescription thirdOrderLoop() {
    return {.kvcoMHzPerV = 12.5,
            .icpCheckedMA = 1.0,
            .icpUncheckedMA = 0.25,
            .filter = {.order = FilterOrder::Third,
                       .c1nF = 0.1 + 0.2,
                       .c2nF = 6.8,
                       .r2kOhm = 4.7,
                       .c3nF = 0.033,
                       .r3kOhm = 22},
            .pn1HzDbc = -211.5};
}

TEST(LoopText, EveryDescriptionReadsBackToItself) {
    const auto d = designLoop(banerjee2nd());
    ASSERT_TRUE(d.has_value());
    LoopDescription noChecked = describedBy(d->exact);
    noChecked.icpCheckedMA.reset();
    const LoopDescription loops[] = {describedBy(d->exact), describedBy(d->rounded),
                                     thirdOrderLoop(), noChecked};
    for (const LoopDescription& loop : loops) {
        const std::string text = loopText(loop);
        SCOPED_TRACE(text);
        const auto back = parseLoopText(text);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, loop);
        EXPECT_EQ(loopText(*back), text);
    }
    EXPECT_EQ(loopText(thirdOrderLoop()), "# lmx23x6 loop\n"
                                          "format = 1\n"
                                          "kvco-mhz-per-v = 12.5\n"
                                          "icp-checked-ma = 1\n"
                                          "icp-unchecked-ma = 0.25\n"
                                          "order = 3\n"
                                          "c1-nf = 0.30000000000000004\n"
                                          "c2-nf = 6.8\n"
                                          "r2-kohm = 4.7\n"
                                          "c3-nf = 0.033\n"
                                          "r3-kohm = 22\n"
                                          "pn1hz-dbc = -211.5\n");
}

TEST(LoopText, RefusalsNameTheLineAndTheField) {
    const std::string good = loopText(thirdOrderLoop());
    const auto replace = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Row {
        const char* name;
        std::string text;
        const char* says;
    };
    const Row rows[] = {
        {"zero capacitor", replace("c2-nf = 6.8", "c2-nf = 0"),
         "line 8: c2-nf: \"0\" is not a value in nF"},
        {"negative resistor", replace("r2-kohm = 4.7", "r2-kohm = -4.7"),
         "line 9: r2-kohm: \"-4.7\""},
        {"not a number", replace("kvco-mhz-per-v = 12.5", "kvco-mhz-per-v = fast"),
         "line 3: kvco-mhz-per-v: \"fast\" is not a value in MHz/V"},
        {"a unit in the value", replace("c3-nf = 0.033", "c3-nf = 33pF"),
         "line 10: c3-nf: \"33pF\""},
        {"an exponent", replace("r3-kohm = 22", "r3-kohm = 2.2e1"), "line 11: r3-kohm:"},
        {"missing C1", replace("c1-nf = 0.30000000000000004\n", ""), "c1-nf: missing"},
        {"3rd order without R3", replace("r3-kohm = 22\n", ""),
         "line 6: r3-kohm: missing; a 3rd-order"},
        {"2nd order with C3", replace("order = 3", "order = 2"),
         "line 10: c3-nf: a 2nd-order filter has no c3"},
        {"an order of 4", replace("order = 3", "order = 4"),
         "line 6: order: \"4\" is not a filter order"},
        {"a current of zero", replace("icp-unchecked-ma = 0.25", "icp-unchecked-ma = 0"),
         "line 5: icp-unchecked-ma: \"0\""},
        {"a positive floor", replace("pn1hz-dbc = -211.5", "pn1hz-dbc = 211.5"),
         "line 12: pn1hz-dbc:"},
        {"twice", good + "c2-nf = 1\n", "line 13: c2-nf: given twice (first on line 8)"},
        {"unknown", replace("c2-nf", "c4-nf"), "line 8: unknown field \"c4-nf\""},
        {"no equals", replace("c2-nf = 6.8", "c2-nf 6.8"),
         "line 8: \"c2-nf 6.8\" is not of the form"},
        {"another format", replace("format = 1", "format = 2"),
         "line 2: format: \"2\" is not a format"},
        {"a control character", replace("c2-nf = 6.8", std::string("c2-nf = 6.8\x01")),
         "line 8: holds a control"},
    };
    ASSERT_TRUE(parseLoopText(good).has_value());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = parseLoopText(row.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message.find(row.says), std::string::npos) << r.error().message;
    }
}

} // namespace
} // namespace lmx
