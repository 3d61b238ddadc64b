// SPDX-License-Identifier: MIT
#include "panel/form.h"

#include "panel/picklistcombobox.h"
#include "panel/placement.h"
#include "panel/replypane.h"
#include "panel/texts.h"
#include "registers/planner.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <cmath>
#include <string_view>
#include <utility>

namespace lmx {

namespace {

// The layout was drawn in twips; 15 twips make one pixel at 96 dpi, and Qt's
// high-DPI scaling takes care of other screens.
constexpr int kTwipsPerPixel = 15;

// At `scale` times the drawn size, for text larger than the default.
QRect fromTwips(const Twips& place, double scale = 1.0) {
    const auto px = [scale](int twips) { return int(std::lround(twips * scale / kTwipsPerPixel)); };
    return {px(place.left), px(place.top), px(place.width), px(place.height)};
}

constexpr Twips kWindow{6465, 4410, 5010, 7035};

// Debian's default face is wider than the face the twip layout was drawn for;
// at this size every caption fits its box on one line.
constexpr qreal kPanelPointSize = 7.5;

const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
// Text on the panel's own backgrounds: black reads at 5.3:1 on the red and
// 21:1 on the white, whatever the desktop's palette (a dark one draws light
// text, invisible on white). Light yellow on the red was 3.9:1.
const QColor kBlack(0, 0, 0);

// A caption's text, read as typed, at the top of its box.
void makeCaption(QLabel* label, const QString& caption, Qt::Alignment horizontal) {
    label->setText(caption);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(horizontal | Qt::AlignTop);
}

// Creates each control with its name, place and stop, at the layout's scale:
// the layout and its text grow together with the desktop's text.
struct FormBuilder {
    explicit FormBuilder(QWidget* window)
        : scale(textScale(QGuiApplication::font().pointSizeF(),
                          window->screen() ? window->screen()->logicalDotsPerInchY()
                                           : kDefaultDotsPerInch))
        , font(window->font()) {
        font.setPointSizeF(kPanelPointSize * scale);
    }

    template <class W>
    void create(W*& member, QWidget* parent, const char* name, int tabStop, const Twips& place) {
        member = new W(parent);
        member->setObjectName(QLatin1String(name));
        member->setGeometry(fromTwips(place, scale));
        stops.push_back({tabStop, member});
    }

    double scale;
    QFont font;
    std::vector<TabStop> stops;
};

} // namespace

// Creates the member's control under `parent`, named after the member, at its
// place in twips, with its stop in the focus order. A misspelt member does not
// compile, and the object name can never drift from the member's name.
#define LMX_CONTROL(member, parent, tabStop, ...)                                                  \
    build.create(f.member, parent, #member, tabStop, Twips{__VA_ARGS__})

// A caption on the window: a control like any other, with its text and its
// alignment.
#define LMX_CAPTION(member, tabStop, caption, horizontal, ...)                                     \
    LMX_CONTROL(member, window, tabStop, __VA_ARGS__);                                             \
    makeCaption(f.member, QStringLiteral(caption), horizontal)

// Creation order, places (the option buttons relative to LDTest) and focus
// order, one control a line.
std::vector<TabStop> buildForm(QWidget* window, PanelForm& f) {
    FormBuilder build{window};
    window->setFont(build.font);
    window->setGeometry(
        QRect(fromTwips(kWindow).topLeft(), fromTwips(kWindow, build.scale).size()));

    LMX_CONTROL(CPump, window, 28, 2880, 3120, 1935, 255);
    f.CPump->setText(QStringLiteral("Charge Pump 1mA"));
    f.CPump->setChecked(true);

    LMX_CONTROL(LDTest, window, 24, 720, 2280, 1935, 1215);
    f.LDTest->setTitle(QStringLiteral("LD Test Pin"));
    LMX_CONTROL(DLDopt, f.LDTest, 27, 240, 720, 1335, 375);
    f.DLDopt->setText(QStringLiteral("Dig Lock Det"));
    LMX_CONTROL(Nopt, f.LDTest, 26, 240, 480, 975, 375);
    f.Nopt->setText(QStringLiteral("Ndiv"));
    LMX_CONTROL(Ropt, f.LDTest, 25, 240, 240, 1335, 315);
    f.Ropt->setText(QStringLiteral("Rdiv"));
    // Auto-exclusive within the frame, which also lets them start with none
    // selected. (A QButtonGroup needs auto-exclusive off, and then the
    // accessibility bus calls them check boxes.)

    LMX_CONTROL(RevPD, window, 23, 2880, 2760, 1455, 255);
    f.RevPD->setText(QStringLiteral("-Ve Phase Det"));

    LMX_CONTROL(Freg, window, 22, 3600, 2280, 1095, 285);
    LMX_CONTROL(SetF, window, 20, 2760, 2280, 735, 255);
    f.SetF->setText(QStringLiteral("Set F"));

    LMX_CONTROL(Fcomp2, window, 19, 1560, 720, 975, 315);
    for (const std::string_view kHz : kComparisonListKHz) {
        f.Fcomp2->addItem(QLatin1String(kHz.data(), static_cast<qsizetype>(kHz.size())));
    }
    f.Fcomp2->setCurrentIndex(f.Fcomp2->findText(QLatin1String(
        kDefaultComparisonKHz.data(), static_cast<qsizetype>(kDefaultComparisonKHz.size()))));

    LMX_CONTROL(CPNo, window, 16, 3720, 3960, 495, 285);
    f.CPNo->setText(QStringLiteral("1"));
    paintNeedsValue(f.CPNo, true);
    LMX_CONTROL(SetCP, window, 15, 2880, 3960, 855, 255);
    f.SetCP->setText(QStringLiteral("COM Port"));

    LMX_CONTROL(StoreEE, window, 13, 1440, 3720, 975, 375);
    f.StoreEE->setText(QStringLiteral("Store to EE"));
    f.StoreEE->hide();
    LMX_CONTROL(Update, window, 12, 360, 3720, 975, 375);
    f.Update->setText(QStringLiteral("Update"));
    f.Update->hide();

    LMX_CONTROL(SetR, window, 11, 2760, 1080, 735, 255);
    f.SetR->setText(QStringLiteral("Set R "));
    f.SetR->hide();
    LMX_CONTROL(Rreg, window, 8, 3600, 1080, 1095, 285);
    LMX_CONTROL(Nreg, window, 7, 3600, 1680, 1095, 285);
    LMX_CONTROL(SetN, window, 6, 2760, 1680, 735, 255);
    f.SetN->setText(QStringLiteral("Set N"));
    f.SetN->hide();

    LMX_CONTROL(Fout, window, 2, 1560, 1680, 1095, 270);
    f.Fout->setText(kEnterValue);
    paintNeedsValue(f.Fout, true);
    LMX_CONTROL(Fref, window, 1, 1560, 1080, 1095, 270);
    f.Fref->setText(kEnterValue);
    paintNeedsValue(f.Fref, true);

    // In the free corner beside the title, last in the focus order.
    LMX_CONTROL(Plan, window, 30, 3840, 240, 1080, 375);
    f.Plan->setText(kPlanCaption);
    // Its mirror in the other free corner.
    LMX_CONTROL(Setups, window, 31, 90, 240, 960, 375);
    f.Setups->setText(kSetupsCaption);
    // Right of the comparison box, above the Set column, where nothing was
    // drawn; last in the focus order, after the other windows' buttons.
    LMX_CONTROL(Loop, window, 32, 2760, 720, 735, 315);
    f.Loop->setText(kLoopCaption);

    LMX_CONTROL(Text1, window, 0, 240, 4440, 3135, 2655);
    f.Text1->hide();

    LMX_CAPTION(Label6, 29, "Set COM Port", Qt::AlignLeft, 2880, 3720, 1935, 255);
    LMX_CAPTION(Label13, 21, "F Register", Qt::AlignHCenter, 3600, 2040, 1095, 255);
    LMX_CAPTION(Label8, 18, "Response from Synth Module", Qt::AlignHCenter, 240, 4200, 3015, 255);
    f.Label8->hide();
    LMX_CAPTION(Label7, 17, "Remote programming for LMX23x6 Synthsizer ", Qt::AlignHCenter, 1080,
                120, 2655, 495);
    f.Label7->setWordWrap(true);
    QFont titleFont = f.Label7->font();
    // Where neither Microsoft face exists, DejaVu Sans still fits the title on
    // two lines; Arial-like faces have too tall a line for the box.
    titleFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                           QStringLiteral("DejaVu Sans")});
    titleFont.setStyleHint(QFont::SansSerif);
    titleFont.setPointSizeF(9.75 * build.scale);
    titleFont.setWeight(QFont::Normal);
    f.Label7->setFont(titleFont);
    LMX_CAPTION(Warn, 14, "Warning", Qt::AlignLeft, 3480, 4320, 1455, 2775);
    f.Warn->setWordWrap(true);
    LMX_CAPTION(Label5, 10, "R Register", Qt::AlignLeft, 3720, 840, 855, 255);
    LMX_CAPTION(Label4, 9, "N Register", Qt::AlignLeft, 3720, 1440, 975, 255);
    LMX_CAPTION(Label3, 5, "Fcomp kHz", Qt::AlignRight, 480, 720, 975, 255);
    LMX_CAPTION(Label2, 4, "Fout  MHz", Qt::AlignRight, 600, 1680, 855, 255);
    LMX_CAPTION(Label1, 3, "Reference MHz", Qt::AlignRight, 240, 1080, 1215, 255);
    return std::move(build.stops);
}

#undef LMX_CAPTION
#undef LMX_CONTROL

// Through the palette rather than a style sheet: setting a style sheet again
// on a shown box drops the panel's font back to the application default.
// A background always comes with its text colour.
void paintNeedsValue(QLineEdit* box, bool needs) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, needs ? kRed : kWhite);
    palette.setColor(QPalette::Text, kBlack);
    box->setPalette(palette);
}

} // namespace lmx
