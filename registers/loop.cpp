// SPDX-License-Identifier: MIT
#include "registers/loop.h"

#include "registers/keyedtext.h"
#include "registers/texts.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/roots.hpp>
#include <cmath>
#include <complex>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <tuple>
#include <unsupported/Eigen/MatrixFunctions>

namespace lmx {

namespace {

using std::numbers::pi;
using Complex = std::complex<double>;

// The loop in SI units: amperes, hertz per volt, farads, ohms.
struct Plant {
    double icpA = 0;
    double kvcoHzPerV = 0;
    double n = 0;
    bool third = false;
    double c1 = 0;
    double c2 = 0;
    double r2 = 0;
    double c3 = 0;
    double r3 = 0;
};

Plant plantOf(const LoopFilter& f, double icpMA, double kvcoMHzPerV, double n) {
    return {.icpA = icpMA * 1e-3,
            .kvcoHzPerV = kvcoMHzPerV * 1e6,
            .n = n,
            .third = f.order == FilterOrder::Third,
            .c1 = f.c1nF * 1e-9,
            .c2 = f.c2nF * 1e-9,
            .r2 = f.r2kOhm * 1e3,
            .c3 = f.c3nF * 1e-9,
            .r3 = f.r3kOhm * 1e3};
}

// The filter's transimpedance: charge-pump current in, VCO tuning voltage out.
Complex impedance(const Plant& p, double omega) {
    const Complex s{0, omega};
    Complex y = s * p.c1 + 1.0 / (p.r2 + 1.0 / (s * p.c2));
    if (!p.third) {
        return 1.0 / y;
    }
    y += 1.0 / (p.r3 + 1.0 / (s * p.c3));
    return 1.0 / (y * (1.0 + s * p.r3 * p.c3));
}

// Open-loop gain: Kphi * Z * Kvco / (s N), where Kphi = Icp / 2 pi per radian
// and Kvco = 2 pi Kvco(Hz/V) radians per second per volt.
Complex openLoop(const Plant& p, double omega) {
    return p.icpA * p.kvcoHzPerV * impedance(p, omega) / (Complex{0, omega} * p.n);
}

// The open loop's phase without a wrap: -90 degrees from the VCO, and Z's own
// phase, which a passive filter keeps between -180 and 0 degrees.
double openLoopPhaseDeg(const Plant& p, double omega) {
    return -90.0 + std::arg(impedance(p, omega)) * 180.0 / pi;
}

double closedLoopGain(const Plant& p, double omega) {
    const Complex g = openLoop(p, omega);
    return std::abs(g / (1.0 + g));
}

// The x in [lo, hi] where f changes sign, by TOMS 748; none when f does not
// change sign there (or is not a number), so that no exception of the solver
// leaves the model.
template <class F> std::optional<double> rootBetween(F f, double lo, double hi) {
    const double flo = f(lo);
    const double fhi = f(hi);
    if (!(std::isfinite(flo) && std::isfinite(fhi)) || (flo > 0) == (fhi > 0)) {
        return std::nullopt;
    }
    try {
        std::uintmax_t iterations = 60;
        const auto [a, b] = boost::math::tools::toms748_solve(
            f, lo, hi, flo, fhi, boost::math::tools::eps_tolerance<double>(40), iterations);
        return (a + b) / 2;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Crossing {
    double omega = 0;
    double phaseMarginDeg = 0;
};

// The open-loop gain of a passive filter falls with frequency, so it crosses
// 1 once: bracket it by decades, then solve on a log axis.
Result<Crossing> unityCrossing(const Plant& p) {
    const auto logGain = [&p](double logOmega) {
        return std::log(std::abs(openLoop(p, std::exp(logOmega))));
    };
    double lo = std::log(2 * pi);
    double hi = lo;
    const double step = std::log(10.0);
    for (int i = 0; logGain(lo) < 0; ++i) {
        if (i > 12) {
            return std::unexpected(Error{"The loop gain stays below 1 at every frequency."});
        }
        hi = lo;
        lo -= step;
    }
    for (int i = 0; logGain(hi) > 0; ++i) {
        if (i > 14) {
            return std::unexpected(Error{"The loop gain stays above 1 at every frequency."});
        }
        lo = hi;
        hi += step;
    }
    if (!std::isfinite(logGain(lo)) || !std::isfinite(logGain(hi))) {
        return std::unexpected(Error{"The loop gain cannot be worked out for these values."});
    }
    const auto root = lo == hi ? std::optional(lo) : rootBetween(logGain, lo, hi);
    if (!root) {
        return std::unexpected(Error{"The loop gain cannot be worked out for these values."});
    }
    const double omega = std::exp(*root);
    return Crossing{omega, 180.0 + openLoopPhaseDeg(p, omega)};
}

struct ClosedLoop {
    double cutoffHz = 0;
    double peakingDb = 0;
};

// The closed loop is 1 well inside the bandwidth; its last fall through
// 1/sqrt(2) is the -3 dB point, its largest value the peaking.
ClosedLoop closedLoop(const Plant& p, double omegaC) {
    constexpr int kPerDecade = 20;
    constexpr int kDecadesBelow = 3;
    constexpr int kDecades = 7;
    const double logLo = std::log(omegaC) - kDecadesBelow * std::log(10.0);
    const double dx = std::log(10.0) / kPerDecade;
    const auto gainAt = [&p](double logOmega) { return closedLoopGain(p, std::exp(logOmega)); };
    int best = 0;
    double bestGain = 0;
    int lastAbove = 0;
    for (int i = 0; i <= kDecades * kPerDecade; ++i) {
        const double g = gainAt(logLo + i * dx);
        if (g > bestGain) {
            bestGain = g;
            best = i;
        }
        if (g >= std::numbers::sqrt2 / 2) {
            lastAbove = i;
        }
    }
    const double peakLo = logLo + std::max(best - 1, 0) * dx;
    const double peakHi = logLo + (best + 1) * dx;
    const auto [x, negGain] = boost::math::tools::brent_find_minima(
        [&gainAt](double logOmega) { return -gainAt(logOmega); }, peakLo, peakHi, 40);
    (void)x;
    const double peak = std::max(bestGain, -negGain);
    const double a = logLo + lastAbove * dx;
    // The grid's own point where the fall is not bracketed (an unstable loop).
    const double cutoff =
        rootBetween(
            [&gainAt](double logOmega) { return gainAt(logOmega) - std::numbers::sqrt2 / 2; }, a,
            a + dx)
            .value_or(a);
    return {std::exp(cutoff) / (2 * pi), std::max(0.0, 20 * std::log10(peak))};
}

// The loop after a hop as a linear state-space model, x' = A x. The states are
// the filter's capacitor voltages and the phase detector's phase error, all as
// offsets from the new lock: at t = 0 every capacitor still holds the old
// tuning voltage, which is step / Kvco below (or above) the new one.
struct HopModel {
    Eigen::MatrixXd a;
    Eigen::VectorXd x0;
    int tune = 0;  // the state the VCO sees
    int phase = 0; // the phase error in radians
    double kvcoHzPerV = 0;

    [[nodiscard]] double offsetHz(const Eigen::VectorXd& x) const { return kvcoHzPerV * x(tune); }
};

HopModel hopModel(const Plant& p, double stepHz) {
    const int size = p.third ? 4 : 3;
    HopModel m{Eigen::MatrixXd::Zero(size, size), Eigen::VectorXd::Zero(size), p.third ? 2 : 0,
               size - 1, p.kvcoHzPerV};
    const int v1 = 0;
    const int v2 = 1;
    const int ph = m.phase;
    // C1 takes the pump's current, Icp / 2 pi per radian of phase error, and
    // gives it on through R2 to C2 (and through R3 to C3).
    m.a(v1, ph) = p.icpA / (2 * pi) / p.c1;
    m.a(v1, v1) = -1 / (p.r2 * p.c1);
    m.a(v1, v2) = 1 / (p.r2 * p.c1);
    m.a(v2, v1) = 1 / (p.r2 * p.c2);
    m.a(v2, v2) = -1 / (p.r2 * p.c2);
    if (p.third) {
        const int v3 = 2;
        m.a(v1, v1) -= 1 / (p.r3 * p.c1);
        m.a(v1, v3) = 1 / (p.r3 * p.c1);
        m.a(v3, v1) = 1 / (p.r3 * p.c3);
        m.a(v3, v3) = -1 / (p.r3 * p.c3);
    }
    // The divided output runs ahead of the reference by offset / N.
    m.a(ph, m.tune) = -2 * pi * p.kvcoHzPerV / p.n;
    m.x0.setConstant(-stepHz / p.kvcoHzPerV);
    m.x0(ph) = 0;
    return m;
}

struct HopResult {
    std::optional<double> lockTimeS;
    double peakPhaseErrorRad = 0;
    double spanS = 0; // how long the hop was followed
};

// Follows the hop exactly: x(t + h) = exp(A h) x(t). How long to follow it
// comes from the modes: once the sum of their decaying envelopes is inside
// the tolerance, the output cannot leave it again.
HopResult followHop(const HopModel& m, double toleranceHz) {
    const Eigen::EigenSolver<Eigen::MatrixXd> modes(m.a);
    const Eigen::VectorXcd lambda = modes.eigenvalues();
    double slowest = std::numeric_limits<double>::infinity();
    double fastestTurn = 0;
    for (const Complex& l : lambda) {
        slowest = std::min(slowest, -l.real());
        fastestTurn = std::max(fastestTurn, std::abs(l.imag()));
    }
    const bool stable = slowest > 0 && std::isfinite(slowest);
    double span = 0;
    if (stable) {
        const Eigen::MatrixXcd v = modes.eigenvectors();
        const Eigen::VectorXcd c = v.fullPivLu().solve(m.x0.cast<Complex>());
        std::vector<std::pair<double, double>> envelope; // weight, decay rate
        for (Eigen::Index i = 0; i < lambda.size(); ++i) {
            envelope.emplace_back(std::abs(v(m.tune, i) * c(i)) * m.kvcoHzPerV, -lambda(i).real());
        }
        const auto bound = [&envelope](double t) {
            double b = 0;
            for (const auto& [w, rate] : envelope) {
                b += w * std::exp(-rate * t);
            }
            return b;
        };
        if (!std::isfinite(bound(0))) {
            span = 60 / slowest; // ill-conditioned modes: e^-60 covers any hop
        } else if (bound(0) > toleranceHz) {
            double hi = 1 / slowest;
            while (bound(hi) > toleranceHz) {
                hi *= 2;
            }
            span =
                rootBetween([&](double t) { return bound(t) - toleranceHz; }, 0.0, hi).value_or(hi);
        }
    } else {
        // An unstable loop never settles: follow it long enough to show that.
        span = 20 / std::max(fastestTurn, 1.0);
    }

    HopResult r;
    r.spanS = span;
    if (span <= 0) {
        r.lockTimeS = 0.0;
        return r;
    }
    // Forty samples to a turn of the fastest ringing mode, so that no
    // excursion out of the tolerance falls between two of them.
    constexpr int kMinSteps = 200;
    constexpr int kMaxSteps = 20000;
    const double ideal = fastestTurn > 0 ? 2 * pi / fastestTurn / 40 : span;
    // Bounded as a double: span / ideal may be beyond any int, or not a number.
    const double wanted = std::ceil(span / ideal);
    const int steps = wanted >= kMaxSteps   ? kMaxSteps
                      : wanted >= kMinSteps ? static_cast<int>(wanted)
                                            : kMinSteps;
    const double h = span / steps;
    const Eigen::MatrixXd stepMatrix = (m.a * h).exp();
    Eigen::VectorXd x = m.x0;
    int lastOutside = -1;
    Eigen::VectorXd atLastOutside = x;
    for (int k = 0; k <= steps; ++k) {
        r.peakPhaseErrorRad = std::max(r.peakPhaseErrorRad, std::abs(x(m.phase)));
        if (std::abs(m.offsetHz(x)) > toleranceHz) {
            lastOutside = k;
            atLastOutside = x;
        }
        x = stepMatrix * x;
    }
    if (!stable) {
        return r;
    }
    if (lastOutside < 0) {
        r.lockTimeS = 0.0;
        return r;
    }
    const auto outside = [&](double tau) {
        const Eigen::VectorXd xt = (m.a * tau).exp() * atLastOutside;
        return std::abs(m.offsetHz(xt)) - toleranceHz;
    };
    const double t0 = lastOutside * h;
    r.lockTimeS = t0 + rootBetween(outside, 0.0, h).value_or(h);
    return r;
}

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

std::optional<Error> filterProblem(const LoopFilter& f) {
    const auto need = [](double v, std::string_view what) -> std::optional<Error> {
        if (!positive(v)) {
            return Error{"The loop filter's " + std::string(what) + " is " + decimalText(v) +
                         ": give a value above 0."};
        }
        return std::nullopt;
    };
    for (const auto& [v, what] : std::array<std::pair<double, std::string_view>, 3>{
             {{f.c1nF, "C1"}, {f.c2nF, "C2"}, {f.r2kOhm, "R2"}}}) {
        if (auto e = need(v, what)) {
            return e;
        }
    }
    if (f.order == FilterOrder::Third) {
        if (auto e = need(f.c3nF, "C3")) {
            return e;
        }
        if (auto e = need(f.r3kOhm, "R3")) {
            return e;
        }
    }
    return std::nullopt;
}

std::string oneDecimal(double v) {
    return decimalText(std::round(v * 10) / 10);
}

std::string frequencyText(double hz) {
    if (std::abs(hz) >= 1e6) {
        return decimalText(std::round(hz / 1e3) / 1e3) + " MHz";
    }
    if (std::abs(hz) >= 1e3) {
        return decimalText(std::round(hz / 10) / 100) + " kHz";
    }
    return decimalText(std::round(hz * 10) / 10) + " Hz";
}

} // namespace

Result<double> chargePumpMA(const LoopDescription& loop, bool chargePump) {
    const std::optional<double>& icp = chargePump ? loop.icpCheckedMA : loop.icpUncheckedMA;
    const char* state = chargePump ? "checked" : "unchecked";
    if (!icp) {
        std::string m =
            std::string("The charge-pump current with \"Charge Pump 1mA\" ") + state +
            " is not described, so the loop is not worked out for that state: give it as " +
            (chargePump ? "icp-checked-ma" : "icp-unchecked-ma") + " in the module's loop.";
        if (!chargePump) {
            m += " The part family's datasheet gives no value for it.";
        }
        return std::unexpected(Error{m});
    }
    if (!positive(*icp)) {
        return std::unexpected(
            Error{std::string("The charge-pump current with \"Charge Pump 1mA\" ") + state +
                  " is " + decimalText(*icp) + " mA: give a value above 0."});
    }
    return *icp;
}

namespace {

Result<Plant> checkedPlant(const LoopDescription& loop, const LoopSetting& setting) {
    const auto icp = chargePumpMA(loop, setting.chargePump);
    if (!icp) {
        return std::unexpected(icp.error());
    }
    if (!positive(loop.kvcoMHzPerV)) {
        return std::unexpected(Error{"The VCO gain is " + decimalText(loop.kvcoMHzPerV) +
                                     " MHz/V: give the VCO's gain, above 0."});
    }
    if (const auto problem = filterProblem(loop.filter)) {
        return std::unexpected(*problem);
    }
    if (!positive(setting.n)) {
        return std::unexpected(
            Error{"N is " + decimalText(setting.n) + ": the loop needs N above 0."});
    }
    if (!positive(setting.fcompHz)) {
        return std::unexpected(Error{"The comparison frequency is " + decimalText(setting.fcompHz) +
                                     " Hz: the loop needs one above 0."});
    }
    return plantOf(loop.filter, *icp, loop.kvcoMHzPerV, setting.n);
}

Result<HopModel> checkedHop(const Plant& p, const Hop& hop) {
    if (!std::isfinite(hop.stepMHz)) {
        return std::unexpected(Error{"The hop is not a number of MHz."});
    }
    if (!positive(hop.toleranceHz)) {
        return std::unexpected(Error{"The settling tolerance is " + decimalText(hop.toleranceHz) +
                                     " Hz: give one above 0."});
    }
    HopModel m = hopModel(p, std::abs(hop.stepMHz) * 1e6);
    if (!m.a.allFinite() || !m.x0.allFinite()) {
        return std::unexpected(
            Error{"The loop's values are too far apart for its model to be worked out."});
    }
    return m;
}

// The loop and its model of the hop, each checked.
struct LoopAndHop {
    Plant plant;
    HopModel model;
};

Result<LoopAndHop> checkedLoopAndHop(const LoopDescription& loop, const LoopSetting& setting,
                                     const Hop& hop) {
    const auto plant = checkedPlant(loop, setting);
    if (!plant) {
        return std::unexpected(plant.error());
    }
    auto model = checkedHop(*plant, hop);
    if (!model) {
        return std::unexpected(model.error());
    }
    return LoopAndHop{*plant, std::move(*model)};
}

} // namespace

Result<LoopAnalysis> analyseLoop(const LoopDescription& loop, const LoopSetting& setting,
                                 const Hop& hop) {
    const auto checked = checkedLoopAndHop(loop, setting, hop);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const Plant& plant = checked->plant;
    const HopModel& model = checked->model;
    const auto crossing = unityCrossing(plant);
    if (!crossing) {
        return std::unexpected(crossing.error());
    }
    LoopAnalysis a;
    a.n = setting.n;
    a.fcompHz = setting.fcompHz;
    a.icpMA = plant.icpA * 1e3;
    a.bandwidthHz = crossing->omega / (2 * pi);
    a.phaseMarginDeg = crossing->phaseMarginDeg;
    const ClosedLoop closed = closedLoop(plant, crossing->omega);
    a.closedLoop3dBHz = closed.cutoffHz;
    a.peakingDb = closed.peakingDb;
    a.hop = hop;
    const HopResult followed = followHop(model, hop.toleranceHz);
    a.lockTimeS = followed.lockTimeS;
    const double periodNs = 1e9 / setting.fcompHz;
    a.peakPhaseErrorNs = followed.peakPhaseErrorRad / (2 * pi) * periodNs;
    if (loop.pn1HzDbc) {
        a.inbandNoiseDbcHz =
            *loop.pn1HzDbc + 10 * std::log10(setting.fcompHz) + 20 * std::log10(setting.n);
    }

    if (a.phaseMarginDeg < 30) {
        a.warnings.push_back(
            "The phase margin is " + oneDecimal(a.phaseMarginDeg) +
            " degrees, under 30: the loop rings and may not lock. Design the filter "
            "again for 45 to 60 degrees (lmx23x6ctl loop design), or move the "
            "bandwidth back to what the filter was designed for (charge pump, N).");
    }
    if (a.bandwidthHz > setting.fcompHz / 10) {
        a.warnings.push_back(
            "The loop bandwidth, " + frequencyText(a.bandwidthHz) + ", is above a tenth of the " +
            frequencyText(setting.fcompHz) +
            " comparison frequency, where these continuous-time figures no longer "
            "hold: use a higher comparison frequency, a lower charge-pump current or a "
            "narrower filter.");
    }
    if (!a.lockTimeS) {
        a.warnings.push_back(
            "The loop does not settle: it is unstable with these values. Design the "
            "filter again (lmx23x6ctl loop design).");
    } else if (a.peakPhaseErrorNs > periodNs) {
        a.warnings.push_back(
            "The phase error reaches " + oneDecimal(a.peakPhaseErrorNs) +
            " ns in this hop, more than one comparison period (" + oneDecimal(periodNs) +
            " ns): the phase detector slips cycles and the real lock takes longer than "
            "the linear figure. Hop in smaller steps or widen the loop.");
    }
    return a;
}

Result<std::vector<BodePoint>> openLoopResponse(const LoopDescription& loop,
                                                const LoopSetting& setting, double fromHz,
                                                double toHz, int points) {
    const auto plant = checkedPlant(loop, setting);
    if (!plant) {
        return std::unexpected(plant.error());
    }
    if (!positive(fromHz) || !positive(toHz) || !(toHz > fromHz) || points < 2) {
        return std::unexpected(
            Error{"A frequency response needs 0 < from < to and two points or more."});
    }
    std::vector<BodePoint> out;
    out.reserve(static_cast<std::size_t>(points));
    const double ratio = std::log(toHz / fromHz) / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double hz = fromHz * std::exp(ratio * i);
        const double omega = 2 * pi * hz;
        out.push_back({hz, 20 * std::log10(std::abs(openLoop(*plant, omega))),
                       openLoopPhaseDeg(*plant, omega)});
    }
    return out;
}

Result<std::vector<HopPoint>> hopResponse(const LoopDescription& loop, const LoopSetting& setting,
                                          const Hop& hop, int points) {
    const auto checked = checkedLoopAndHop(loop, setting, hop);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const Plant& plant = checked->plant;
    const HopModel& model = checked->model;
    if (points < 2) {
        return std::unexpected(Error{"A hop response needs two points or more."});
    }
    const auto crossing = unityCrossing(plant);
    if (!crossing) {
        return std::unexpected(crossing.error());
    }
    const HopResult followed = followHop(model, hop.toleranceHz);
    const double aTurn = 2 * pi / crossing->omega;
    const double end = followed.lockTimeS && *followed.lockTimeS > 0
                           ? *followed.lockTimeS * 1.25
                           : std::max(followed.spanS, aTurn);
    const double h = end / (points - 1);
    const Eigen::MatrixXd stepMatrix = (model.a * h).exp();
    Eigen::VectorXd x = model.x0;
    std::vector<HopPoint> out;
    out.reserve(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        out.push_back({h * i, model.offsetHz(x)});
        x = stepMatrix * x;
    }
    return out;
}

namespace {

// The nearest value of a preferred-number series, by ratio, built from whole
// numbers so that 0.15 nF comes out as the decimal 0.15.
double nearestPreferred(double value, std::span<const int> series) {
    const int decade = static_cast<int>(std::floor(std::log10(value)));
    double best = value;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int d = decade - 1; d <= decade + 1; ++d) {
        for (const int m : series) {
            // m has two digits: m * 10^(d - 1).
            const int e = d - 1;
            const double candidate = e >= 0 ? m * std::pow(10.0, e) : m / std::pow(10.0, -e);
            const double distance = std::abs(std::log(candidate / value));
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    return best;
}

constexpr std::array<int, 12> kE12{10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};
constexpr std::array<int, 24> kE24{10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                                   33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};

} // namespace

Result<LoopDesign> designLoop(const DesignRequest& r) {
    if (!positive(r.bandwidthHz)) {
        return std::unexpected(Error{"Give the wanted loop bandwidth, above 0."});
    }
    if (!(r.phaseMarginDeg > 0 && r.phaseMarginDeg < 90)) {
        return std::unexpected(
            Error{"The phase margin is " + decimalText(r.phaseMarginDeg) +
                  " degrees: a passive filter gives one between 0 and 90; 45 to 60 "
                  "is usual."});
    }
    if (!positive(r.gamma)) {
        return std::unexpected(
            Error{"Gamma is " + decimalText(r.gamma) + ": give one above 0 (1 is usual)."});
    }
    const bool third = r.order == FilterOrder::Third;
    if (third && !(r.t31 > 0 && r.t31 < 1)) {
        return std::unexpected(
            Error{"T31 is " + decimalText(r.t31) +
                  ": a third-order filter takes one between 0 and 1 (0.6 is usual)."});
    }
    if (!positive(r.kvcoMHzPerV)) {
        return std::unexpected(Error{"Give the VCO gain, above 0 MHz/V."});
    }
    if (!positive(r.icpMA)) {
        return std::unexpected(Error{"Give the charge-pump current, above 0 mA."});
    }
    if (!positive(r.n)) {
        return std::unexpected(Error{"Give N (or a band and a comparison frequency), above 0."});
    }

    // Banerjee, "PLL Performance, Simulation, and Design": the time constants
    // put the phase margin at the crossover wc, gamma places the zero, and A0
    // (the sum of the capacitors) makes the gain exactly 1 there.
    const double wc = 2 * pi * r.bandwidthHz;
    const double phi = r.phaseMarginDeg * pi / 180;
    const double t31 = third ? r.t31 : 0;
    double t1 = 0;
    if (!third) {
        // tan(phi) = (gamma / x - x) / (1 + gamma) with x = wc T1, a quadratic in x.
        const double b = (1 + r.gamma) * std::tan(phi);
        t1 = (-b + std::sqrt(b * b + 4 * r.gamma)) / 2 / wc;
    } else {
        const auto margin = [&](double x) {
            return std::atan(r.gamma / (x * (1 + t31))) - std::atan(x) - std::atan(x * t31) - phi;
        };
        const auto x = rootBetween(margin, 1e-12, 1e6);
        if (!x) {
            return std::unexpected(
                Error{"No passive 3rd-order filter gives that phase margin with this "
                      "gamma and T31: bring gamma nearer 1 or lower T31."});
        }
        t1 = *x / wc;
    }
    const double t3 = t31 * t1;
    const double t2 = r.gamma / (wc * wc * (t1 + t3));
    const double k = r.icpMA * 1e-3 * r.kvcoMHzPerV * 1e6;
    const double a0 =
        k / (wc * wc * r.n) *
        std::sqrt((1 + wc * wc * t2 * t2) / ((1 + wc * wc * t1 * t1) * (1 + wc * wc * t3 * t3)));
    LoopFilter exact{.order = r.order};
    if (!third) {
        const double c1 = a0 * t1 / t2;
        const double c2 = a0 - c1;
        exact.c1nF = c1 * 1e9;
        exact.c2nF = c2 * 1e9;
        exact.r2kOhm = t2 / c2 * 1e-3;
    } else {
        const double a1 = a0 * (t1 + t3);
        const double a2 = a0 * t1 * t3;
        const double c1 = a2 / (t2 * t2) * (1 + std::sqrt(1 + t2 / a2 * (t2 * a0 - a1)));
        const double c3 = (-t2 * t2 * c1 * c1 + t2 * a1 * c1 - a2 * a0) / (t2 * t2 * c1 - a2);
        const double c2 = a0 - c1 - c3;
        exact.c1nF = c1 * 1e9;
        exact.c2nF = c2 * 1e9;
        exact.c3nF = c3 * 1e9;
        exact.r2kOhm = t2 / c2 * 1e-3;
        exact.r3kOhm = a2 / (c1 * c3 * t2) * 1e-3;
    }
    if (filterProblem(exact)) {
        return std::unexpected(
            Error{"No passive filter of this order gives that bandwidth and margin with "
                  "this gamma" +
                  std::string(third ? " and T31: lower T31 or gamma." : ": lower gamma.")});
    }

    LoopDesign d{.exact = exact, .rounded = exact};
    d.rounded.c1nF = nearestPreferred(exact.c1nF, kE12);
    d.rounded.c2nF = nearestPreferred(exact.c2nF, kE12);
    d.rounded.r2kOhm = nearestPreferred(exact.r2kOhm, kE24);
    if (third) {
        d.rounded.c3nF = nearestPreferred(exact.c3nF, kE12);
        d.rounded.r3kOhm = nearestPreferred(exact.r3kOhm, kE24);
    }
    const auto again = unityCrossing(plantOf(d.rounded, r.icpMA, r.kvcoMHzPerV, r.n));
    if (!again) {
        return std::unexpected(again.error());
    }
    d.roundedBandwidthHz = again->omega / (2 * pi);
    d.roundedPhaseMarginDeg = again->phaseMarginDeg;
    return d;
}

namespace {

constexpr std::string_view kKvco = "kvco-mhz-per-v";
constexpr std::string_view kIcpChecked = "icp-checked-ma";
constexpr std::string_view kIcpUnchecked = "icp-unchecked-ma";
constexpr std::string_view kOrder = "order";
constexpr std::string_view kC1 = "c1-nf";
constexpr std::string_view kC2 = "c2-nf";
constexpr std::string_view kR2 = "r2-kohm";
constexpr std::string_view kC3 = "c3-nf";
constexpr std::string_view kR3 = "r3-kohm";
constexpr std::string_view kPn1Hz = "pn1hz-dbc";

constexpr std::array<std::string_view, 11> kKeys{
    kKeyedFormat, kKvco, kIcpChecked, kIcpUnchecked, kOrder, kC1, kC2, kR2, kC3, kR3, kPn1Hz};
// The keys a description cannot do without; the others depend on the order
// and on what is known.
constexpr std::array<std::string_view, 6> kRequired{kKeyedFormat, kKvco, kOrder, kC1, kC2, kR2};

} // namespace

std::string loopText(const LoopDescription& loop) {
    KeyedTextWriter out("loop", kLoopFormat);
    out.put(kKvco, decimalText(loop.kvcoMHzPerV));
    if (loop.icpCheckedMA) {
        out.put(kIcpChecked, decimalText(*loop.icpCheckedMA));
    }
    if (loop.icpUncheckedMA) {
        out.put(kIcpUnchecked, decimalText(*loop.icpUncheckedMA));
    }
    const LoopFilter& f = loop.filter;
    const bool third = f.order == FilterOrder::Third;
    out.put(kOrder, third ? "3" : "2");
    out.put(kC1, decimalText(f.c1nF));
    out.put(kC2, decimalText(f.c2nF));
    out.put(kR2, decimalText(f.r2kOhm));
    if (third) {
        out.put(kC3, decimalText(f.c3nF));
        out.put(kR3, decimalText(f.r3kOhm));
    }
    if (loop.pn1HzDbc) {
        out.put(kPn1Hz, decimalText(*loop.pn1HzDbc));
    }
    return out.text();
}

Result<LoopDescription> parseLoopText(std::string_view text) {
    const auto read = readKeyedText(
        text, {.keys = kKeys, .required = kRequired, .kind = "a loop file", .format = kLoopFormat});
    if (!read) {
        return std::unexpected(read.error());
    }

    const auto number = [&](std::string_view key, std::string_view unit) -> Result<double> {
        const std::string& v = read->value(key);
        const double x = leadingNumber(v);
        if (!isPlainDecimal(v) || !std::isfinite(x) || !(x > 0)) {
            return read->refuse(key, quotedValue(v) + " is not a value in " + std::string(unit) +
                                         "; write a plain decimal number above 0");
        }
        return x;
    };

    LoopDescription loop;
    const auto take = [&](std::string_view key, std::string_view unit,
                          double& into) -> std::optional<Error> {
        const auto x = number(key, unit);
        if (!x) {
            return x.error();
        }
        into = *x;
        return std::nullopt;
    };
    const auto takeOptional = [&](std::string_view key, std::string_view unit,
                                  std::optional<double>& into) -> std::optional<Error> {
        if (!read->has(key)) {
            into.reset();
            return std::nullopt;
        }
        into.emplace();
        return take(key, unit, *into);
    };

    if (auto e = take(kKvco, "MHz/V", loop.kvcoMHzPerV)) {
        return std::unexpected(*e);
    }
    if (auto e = takeOptional(kIcpChecked, "mA", loop.icpCheckedMA)) {
        return std::unexpected(*e);
    }
    if (auto e = takeOptional(kIcpUnchecked, "mA", loop.icpUncheckedMA)) {
        return std::unexpected(*e);
    }
    if (read->value(kOrder) != "2" && read->value(kOrder) != "3") {
        return read->refuse(kOrder, read->quoted(kOrder) +
                                        " is not a filter order this program knows (2 or 3)");
    }
    LoopFilter& f = loop.filter;
    f.order = read->value(kOrder) == "3" ? FilterOrder::Third : FilterOrder::Second;
    for (const auto& [key, unit, into] :
         std::array<std::tuple<std::string_view, std::string_view, double*>, 3>{
             {{kC1, "nF", &f.c1nF}, {kC2, "nF", &f.c2nF}, {kR2, "kOhm", &f.r2kOhm}}}) {
        if (auto e = take(key, unit, *into)) {
            return std::unexpected(*e);
        }
    }
    for (const auto& [key, unit, into] :
         std::array<std::tuple<std::string_view, std::string_view, double*>, 2>{
             {{kC3, "nF", &f.c3nF}, {kR3, "kOhm", &f.r3kOhm}}}) {
        if (f.order == FilterOrder::Second) {
            if (read->has(key)) {
                return read->refuse(key, "a 2nd-order filter has no " +
                                             std::string(key.substr(0, 2)) +
                                             "; write order = 3, or leave the line out");
            }
            continue;
        }
        if (!read->has(key)) {
            return keyedError(read->line(kOrder), key, "missing; a 3rd-order filter needs it");
        }
        if (auto e = take(key, unit, *into)) {
            return std::unexpected(*e);
        }
    }
    if (read->has(kPn1Hz)) {
        const std::string& v = read->value(kPn1Hz);
        const double x = leadingNumber(v);
        if (!isPlainDecimal(v) || !std::isfinite(x) || !(x < 0)) {
            return read->refuse(
                kPn1Hz, quotedValue(v) +
                            " is not a normalised phase-noise floor; write a plain decimal in "
                            "dBc/Hz below 0, as -210");
        }
        loop.pn1HzDbc = x;
    }
    return loop;
}

} // namespace lmx
