// SPDX-License-Identifier: MIT
#include "panel/loopwindow.h"

#include "panel/announcer.h"
#include "panel/headedtable.h"
#include "panel/loopcharts.h"
#include "panel/loopfigures.h"
#include "panel/loopsource.h"
#include "panel/texts.h"
#include "registers/registers.h"
#include "registers/texts.h"

#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace lmx {

// The figures as rows of a name and a value, for the table that a screen
// reader reads row by row.
class LoopFiguresModel : public HeadedTableModel {
public:
    explicit LoopFiguresModel(QObject* parent)
        : HeadedTableModel({QStringLiteral("Figure"), QStringLiteral("Value")}, parent) {}

    void setRows(std::vector<std::pair<QString, QString>> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_rows.size()) || role != Qt::DisplayRole) {
            return {};
        }
        const auto& [name, value] = m_rows[std::size_t(index.row())];
        return index.column() == 0 ? name : value;
    }

private:
    std::vector<std::pair<QString, QString>> m_rows;
};

namespace {

constexpr int kPlotPoints = 240;
// The open-loop plot spans two decades either side of the crossover.
constexpr double kDecadesAround = 100.0;

// A number as it is kept: the shortest text that reads back the same.
QString entryText(const std::optional<double>& value) {
    return value ? fromStd(decimalText(*value)) : QString();
}

enum class Need { Required, Optional };
enum class Sign { Positive, Any };

// An entry as a number: empty is none (an error when required), else a plain
// decimal; the error names the entry by its caption.
Result<std::optional<double>> entryValue(const QLineEdit* box, Need need, Sign sign) {
    const QString caption = box->property("caption").toString();
    const QString text = box->text().trimmed();
    if (text.isEmpty()) {
        if (need == Need::Required) {
            return std::unexpected(
                Error{QStringLiteral("%1 is empty: type its value.").arg(caption).toStdString()});
        }
        return std::optional<double>{};
    }
    const std::string plain = text.toStdString();
    if (!isPlainDecimal(plain)) {
        return std::unexpected(Error{QStringLiteral("%1 reads \u201c%2\u201d: type a plain number, "
                                                    "such as 0.145.")
                                         .arg(caption, shortened(text))
                                         .toStdString()});
    }
    const double value = leadingNumber(plain);
    if (sign == Sign::Positive && !(value > 0)) {
        return std::unexpected(
            Error{QStringLiteral("%1 must be above 0.").arg(caption).toStdString()});
    }
    return std::optional<double>{value};
}

// The figures, one a row, in the order an engineer reads them; the warnings
// after them, and the setting they are for last.
std::vector<std::pair<QString, QString>>
figureRows(const LoopAnalysis& a, const std::optional<double>& overshoot, const QString& box) {
    std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("Loop bandwidth"), frequencyText(a.bandwidthHz)},
        {QStringLiteral("Phase margin"), degreesText(a.phaseMarginDeg)},
        {QStringLiteral("Closed-loop -3 dB"), frequencyText(a.closedLoop3dBHz)},
        {QStringLiteral("Peaking"), decibelText(a.peakingDb)},
        {QStringLiteral("Lock time"),
         a.lockTimeS
             ? QStringLiteral("%1 for %2").arg(durationText(*a.lockTimeS), hopText(a.hop))
             : QStringLiteral("never, for %1: the output does not settle").arg(hopText(a.hop))},
        {QStringLiteral("Peak phase error"),
         QStringLiteral("%1, %2").arg(nanosecondsText(a.peakPhaseErrorNs),
                                      lockDetectText(a.peakPhaseErrorNs))},
        {QStringLiteral("In-band noise"),
         a.inbandNoiseDbcHz ? noiseText(*a.inbandNoiseDbcHz)
                            : QStringLiteral("not known: give PN1Hz, the phase-noise floor")},
    };
    if (overshoot) {
        rows.emplace_back(
            QStringLiteral("Overshoot"),
            *overshoot > 0
                ? QStringLiteral("%1 past the new frequency").arg(frequencyText(*overshoot))
                : QStringLiteral("none"));
    }
    for (const std::string& warning : a.warnings) {
        rows.emplace_back(QStringLiteral("Warning"), fromStd(warning));
    }
    rows.emplace_back(QStringLiteral("Setting"),
                      QStringLiteral("N = %1, comparison %2, charge pump %3 mA (%4)")
                          .arg(QString::number(a.n, 'f', 0), frequencyText(a.fcompHz),
                               significant(a.icpMA), box));
    return rows;
}

} // namespace

LoopWindow::LoopWindow(QWidget* panel)
    : SideWindow(panel, QStringLiteral("LoopWindow"), QStringLiteral("Loop")) {

    m_summary = makeLabel("LoopSummary");
    m_figures = new LoopFiguresModel(this);
    m_table =
        makeTable(QStringLiteral("LoopFigures"), QStringLiteral("Loop figures"), m_figures, 1);
    m_table->verticalHeader()->hide();
    m_table->setWordWrap(true);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_summary->setBuddy(m_table);

    auto* description = new QGroupBox(QStringLiteral("The module's loop"), this);
    description->setObjectName(QStringLiteral("LoopDescription"));
    auto* form = new QFormLayout(description);
    const auto row = [&](QLineEdit* box, const QString& caption) {
        box->setProperty("caption", caption);
        form->addRow(caption, box);
    };
    m_kvco = addEntry("LoopKvco", QStringLiteral("The VCO's tuning gain"));
    row(m_kvco, QStringLiteral("VCO gain MHz/V"));
    m_icpChecked = addEntry("LoopIcpChecked", QStringLiteral("With Charge Pump 1mA checked"));
    row(m_icpChecked, QStringLiteral("Charge pump mA, box checked"));
    m_icpUnchecked = addEntry(
        "LoopIcpUnchecked", QStringLiteral("With Charge Pump 1mA unchecked; empty when not known"));
    row(m_icpUnchecked, QStringLiteral("Charge pump mA, box unchecked"));
    m_order = new QComboBox(this);
    m_order->setObjectName(QStringLiteral("LoopOrder"));
    m_order->addItem(QStringLiteral("2nd order: C1, C2, R2"), int(FilterOrder::Second));
    m_order->addItem(QStringLiteral("3rd order: also R3, C3"), int(FilterOrder::Third));
    form->addRow(QStringLiteral("Filter"), m_order);
    m_c1 = addEntry("LoopC1", QStringLiteral("The capacitor from the charge pump to ground"));
    row(m_c1, QStringLiteral("C1 nF"));
    m_c2 = addEntry("LoopC2", QStringLiteral("The capacitor in series with R2"));
    row(m_c2, QStringLiteral("C2 nF"));
    m_r2 = addEntry("LoopR2", QStringLiteral("The resistor in series with C2"));
    row(m_r2, QStringLiteral("R2 k\u03a9"));
    m_r3 = addEntry("LoopR3", QStringLiteral("Third order: the resistor towards the VCO"));
    row(m_r3, QStringLiteral("R3 k\u03a9"));
    m_c3 = addEntry("LoopC3", QStringLiteral("Third order: the capacitor at the VCO's input"));
    row(m_c3, QStringLiteral("C3 nF"));
    m_pn1Hz = addEntry("LoopPn1Hz",
                       QStringLiteral("The normalised phase-noise floor; empty when not known"));
    row(m_pn1Hz, QStringLiteral("PN1Hz dBc/Hz"));
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("LoopSave"));
    m_save->setAccessibleName(QStringLiteral("Save as the module's loop"));
    m_save->setAutoDefault(false);
    m_status = makeLabel("LoopStatus");
    form->addRow(m_save);
    form->addRow(m_status);

    // The hop the lock time is for, in one row under the figures.
    auto* hopBox = new QGroupBox(QStringLiteral("The hop"), this);
    hopBox->setObjectName(QStringLiteral("LoopHop"));
    auto* hopRow = new QHBoxLayout(hopBox);
    const auto hopEntry = [&](QLineEdit* box, const QString& caption, const QString& value) {
        auto* label = new QLabel(caption, hopBox);
        label->setBuddy(box);
        box->setProperty("caption", caption);
        box->setText(value);
        hopRow->addWidget(label);
        hopRow->addWidget(box);
    };
    m_step = addEntry("LoopStep", QStringLiteral("How far the output hops"));
    hopEntry(m_step, QStringLiteral("Hop MHz"), QStringLiteral("1"));
    m_tolerance = addEntry("LoopTolerance", QStringLiteral("Locked once within this"));
    hopEntry(m_tolerance, QStringLiteral("Tolerance Hz"), QStringLiteral("1000"));
    hopRow->addStretch(1);

    m_bode = std::make_unique<BodePlot>(this, "LoopBodePlot");
    m_hop = std::make_unique<HopPlot>(this, "LoopHopPlot");
    m_bodeText = makeLabel("LoopBodeText");
    m_hopText = makeLabel("LoopHopText");
    m_bode->view()->setAccessibleName(QStringLiteral("Open-loop gain and phase plot"));
    m_hop->view()->setAccessibleName(QStringLiteral("Hop plot"));

    auto* entries = new QVBoxLayout;
    entries->addWidget(description);
    entries->addStretch(1);
    auto* figures = new QVBoxLayout;
    figures->addWidget(m_summary);
    figures->addWidget(m_table, 1);
    figures->addWidget(hopBox);
    auto* top = new QHBoxLayout;
    top->addLayout(entries);
    top->addLayout(figures, 1);
    auto* plots = new QGridLayout;
    plots->addWidget(m_bode->view(), 0, 0);
    plots->addWidget(m_hop->view(), 0, 1);
    plots->addWidget(m_bodeText, 1, 0);
    plots->addWidget(m_hopText, 1, 1);
    plots->setRowStretch(0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(plots, 2);

    // The figures first, then the entries in the order they are drawn.
    QWidget* previous = m_table;
    for (QWidget* next :
         std::initializer_list<QWidget*>{m_kvco, m_icpChecked, m_icpUnchecked, m_order, m_c1, m_c2,
                                         m_r2, m_r3, m_c3, m_pn1Hz, m_save, m_step, m_tolerance}) {
        setTabOrder(previous, next);
        previous = next;
    }
    m_table->setFocus();
    retellOnFocus(m_table);

    for (QLineEdit* box : {m_kvco, m_icpChecked, m_icpUnchecked, m_c1, m_c2, m_r2, m_r3, m_c3,
                           m_pn1Hz, m_step, m_tolerance}) {
        connect(box, &QLineEdit::textChanged, this, &LoopWindow::refresh);
    }
    connect(m_order, &QComboBox::currentIndexChanged, this, &LoopWindow::orderChosen);
    connect(m_save, &QPushButton::clicked, this, &LoopWindow::save);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    m_place = current.row();
                }
            });
    orderChosen();
}

LoopWindow::~LoopWindow() = default;

QLineEdit* LoopWindow::addEntry(const char* name, const QString& description) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleDescription(description);
    return box;
}

// Room for the entries, every figure and two plots with their legends.
QSize LoopWindow::sizeHint() const {
    return {1120, 800};
}

// R3 and C3 belong to the third order only.
void LoopWindow::orderChosen() {
    const bool third = m_order->currentData().toInt() == int(FilterOrder::Third);
    m_r3->setEnabled(third);
    m_c3->setEnabled(third);
    refresh();
}

void LoopWindow::setEntries(const QString& fref, const QString& fout, const QString& fcomp,
                            bool chargePump) {
    m_fref = fref;
    m_fout = fout;
    m_fcomp = fcomp;
    m_chargePump = chargePump;
    refresh();
}

void LoopWindow::setLoop(const std::optional<LoopDescription>& loop, const QString& where,
                         const QString& problem) {
    m_where = where;
    m_kept = problem.isEmpty() ? loop : std::nullopt;
    {
        // One refresh for the whole description, not one for each entry. With
        // none kept, the checked current is the 1 mA its caption says.
        const QScopedValueRollback filling(m_filling, true);
        const LoopDescription shown = loop.value_or(LoopDescription{});
        m_kvco->setText(loop ? entryText(shown.kvcoMHzPerV) : QString());
        m_icpChecked->setText(entryText(shown.icpCheckedMA));
        m_icpUnchecked->setText(entryText(shown.icpUncheckedMA));
        m_order->setCurrentIndex(m_order->findData(int(shown.filter.order)));
        const bool third = shown.filter.order == FilterOrder::Third;
        m_c1->setText(loop ? entryText(shown.filter.c1nF) : QString());
        m_c2->setText(loop ? entryText(shown.filter.c2nF) : QString());
        m_r2->setText(loop ? entryText(shown.filter.r2kOhm) : QString());
        m_r3->setText(loop && third ? entryText(shown.filter.r3kOhm) : QString());
        m_c3->setText(loop && third ? entryText(shown.filter.c3nF) : QString());
        m_pn1Hz->setText(entryText(shown.pn1HzDbc));
    }
    m_problem = problem;
    refresh();
}

void LoopWindow::keptChanged(const std::optional<LoopDescription>& loop, const QString& where,
                             const QString& problem) {
    if (!edited()) {
        setLoop(loop, where, problem);
        return;
    }
    m_where = where;
    m_kept = problem.isEmpty() ? loop : std::nullopt;
    m_problem = problem;
    refresh();
}

bool LoopWindow::edited() const {
    const Result<LoopDescription> entries = described();
    if (m_kept) {
        return !entries || *entries != *m_kept;
    }
    const std::array parts{m_kvco, m_icpUnchecked, m_c1, m_c2, m_r2, m_r3, m_c3, m_pn1Hz};
    return std::any_of(parts.begin(), parts.end(),
                       [](const QLineEdit* box) { return !box->text().trimmed().isEmpty(); });
}

Result<LoopDescription> LoopWindow::described() const {
    LoopDescription loop;
    loop.filter.order = FilterOrder(m_order->currentData().toInt());
    const bool third = loop.filter.order == FilterOrder::Third;
    struct Read {
        QLineEdit* box;
        Need need;
        Sign sign;
        std::optional<double>* into;
    };
    std::optional<double> kvco, c1, c2, r2, r3, c3;
    const Read reads[] = {
        {m_kvco, Need::Required, Sign::Positive, &kvco},
        {m_icpChecked, Need::Optional, Sign::Positive, &loop.icpCheckedMA},
        {m_icpUnchecked, Need::Optional, Sign::Positive, &loop.icpUncheckedMA},
        {m_c1, Need::Required, Sign::Positive, &c1},
        {m_c2, Need::Required, Sign::Positive, &c2},
        {m_r2, Need::Required, Sign::Positive, &r2},
        {m_r3, third ? Need::Required : Need::Optional, Sign::Positive, &r3},
        {m_c3, third ? Need::Required : Need::Optional, Sign::Positive, &c3},
        {m_pn1Hz, Need::Optional, Sign::Any, &loop.pn1HzDbc},
    };
    for (const Read& read : reads) {
        if (!third && (read.box == m_r3 || read.box == m_c3)) {
            continue;
        }
        Result<std::optional<double>> value = entryValue(read.box, read.need, read.sign);
        if (!value) {
            return std::unexpected(value.error());
        }
        *read.into = *value;
    }
    loop.kvcoMHzPerV = *kvco;
    loop.filter.c1nF = *c1;
    loop.filter.c2nF = *c2;
    loop.filter.r2kOhm = *r2;
    if (third) {
        loop.filter.r3kOhm = *r3;
        loop.filter.c3nF = *c3;
    }
    return loop;
}

// Whether the entries are what is kept, and where; or why the kept loop could
// not be read, until the entries are saved over it.
void LoopWindow::showKept(const LoopDescription* entries) {
    const QString where = QDir::toNativeSeparators(m_where);
    if (!m_problem.isEmpty()) {
        m_status->setText(
            QStringLiteral("The module's loop in %1 cannot be read: %2").arg(where, m_problem));
    } else if (m_kept && entries && *entries == *m_kept) {
        m_status->setText(QStringLiteral("Kept as the module's loop in %1.").arg(where));
    } else if (m_kept || entries) {
        m_status->setText(
            QStringLiteral("Not saved: Save keeps these entries as the module's loop."));
    } else {
        m_status->setText(QStringLiteral("No loop is kept for the module yet."));
    }
}

Result<Hop> LoopWindow::hop() const {
    const auto step = entryValue(m_step, Need::Required, Sign::Positive);
    if (!step) {
        return std::unexpected(step.error());
    }
    const auto tolerance = entryValue(m_tolerance, Need::Required, Sign::Positive);
    if (!tolerance) {
        return std::unexpected(tolerance.error());
    }
    return Hop{.stepMHz = **step, .toleranceHz = **tolerance};
}

void LoopWindow::showMissing(const QString& what) {
    m_figures->setRows({});
    m_summary->setText(what);
    m_table->setAccessibleDescription(what);
    m_bode->clear(what);
    m_hop->clear(what);
    m_bodeText->setText(m_bode->text());
    m_hopText->setText(m_hop->text());
}

void LoopWindow::refresh() {
    if (m_filling) {
        return;
    }
    const Result<LoopDescription> loop = described();
    m_save->setEnabled(loop.has_value());
    showKept(loop ? &*loop : nullptr);
    if (!loop) {
        const std::array parts{m_kvco, m_c1, m_c2, m_r2};
        const bool nothing = std::all_of(parts.begin(), parts.end(), [](const QLineEdit* box) {
            return box->text().trimmed().isEmpty();
        });
        showMissing(nothing ? QStringLiteral("No loop is described for the module: type the VCO "
                                             "gain, the charge-pump current and the filter's "
                                             "parts (C1, C2 and R2), then press Save.")
                            : QStringLiteral("The loop is not complete: %1")
                                  .arg(fromStd(loop.error().message)));
        return;
    }
    const Result<Hop> hop = this->hop();
    if (!hop) {
        showMissing(fromStd(hop.error().message));
        return;
    }
    const Result<LoopSetting> setting = loopSetting(m_fref, m_fout, m_fcomp, m_chargePump);
    if (!setting) {
        showMissing(fromStd(setting.error().message));
        return;
    }
    const Result<LoopAnalysis> analysis = analyseLoop(*loop, *setting, *hop);
    if (!analysis) {
        showMissing(fromStd(analysis.error().message));
        return;
    }
    const LoopAnalysis& a = *analysis;
    const Result<std::vector<BodePoint>> bode =
        openLoopResponse(*loop, *setting, a.bandwidthHz / kDecadesAround,
                         a.bandwidthHz * kDecadesAround, kPlotPoints);
    const Result<std::vector<HopPoint>> hopped = hopResponse(*loop, *setting, *hop, kPlotPoints);

    const QString box =
        m_chargePump ? QStringLiteral("box checked") : QStringLiteral("box unchecked");
    // The reader's place in the table stays across the figures' refresh,
    // and across the edits in between that leave the table empty.
    const int place = m_place;
    m_figures->setRows(
        figureRows(a, hopped ? std::optional(HopPlot::overshootHz(*hopped)) : std::nullopt, box));
    if (const int count = m_figures->rowCount(); count > 0) {
        m_table->setCurrentIndex(m_figures->index(std::clamp(place, 0, count - 1), 0));
    }

    QString summary =
        QStringLiteral("At N = %1 and a real comparison frequency of %2, with the "
                       "charge pump at %3 mA (%4): bandwidth %5, phase margin %6, "
                       "lock time %7.")
            .arg(QString::number(a.n, 'f', 0), frequencyText(a.fcompHz), significant(a.icpMA), box,
                 frequencyText(a.bandwidthHz), degreesText(a.phaseMarginDeg),
                 a.lockTimeS ? durationText(*a.lockTimeS) : QStringLiteral("never"));
    if (!a.warnings.empty()) {
        summary += QStringLiteral(" %1 warning%2 below.")
                       .arg(a.warnings.size())
                       .arg(a.warnings.size() == 1 ? QString() : QStringLiteral("s"));
    }
    m_summary->setText(summary);
    m_table->setAccessibleDescription(summary);
    if (bode) {
        m_bode->plot(*bode, a);
    } else {
        m_bode->clear(fromStd(bode.error().message));
    }
    if (hopped) {
        m_hop->plot(*hopped, a);
    } else {
        m_hop->clear(fromStd(hopped.error().message));
    }
    m_bodeText->setText(m_bode->text());
    m_hopText->setText(m_hop->text());
}

void LoopWindow::save() {
    const Result<LoopDescription> loop = described();
    if (!loop) {
        return;
    }
    const Result<QString> where = saveModuleLoop(*loop);
    if (!where) {
        m_status->setText(fromStd(where.error().message));
        announcer()->say(m_status->text());
        return;
    }
    m_where = *where;
    m_kept = *loop;
    m_problem.clear();
    refresh();
    announcer()->say(m_status->text());
    emit saved(*loop);
}

} // namespace lmx
