// SPDX-License-Identifier: MIT
// The panel on real desktops: where it opens, how it grows with larger text
// without clipping, and whether its text can be read on light and dark
// palettes.

#include "panel/lmx23x6.h"
#include "panel/placement.h"
#include "support/panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Fit {
    const char* proves;
    QRect frame;
    QRect area;
    QPoint expected;
};

TEST(Placement, AFrameMovesOnlyAsFarAsItMustToFit) {
    const QRect area(0, 0, 1366, 768);
    const Fit table[] = {
        {.proves = "a frame that fits stays at its start position",
         .frame = {431, 294, 334, 469},
         .area = area,
         .expected = {431, 294}},
        {.proves = "past the bottom: up just far enough",
         .frame = {431, 294, 501, 704},
         .area = area,
         .expected = {431, 64}},
        {.proves = "past the right: left just far enough",
         .frame = {1200, 10, 334, 469},
         .area = area,
         .expected = {1032, 10}},
        {.proves = "above and left of the area: onto its corner",
         .frame = {-50, -20, 334, 469},
         .area = QRect(40, 30, 1000, 700),
         .expected = {40, 30}},
        {.proves = "taller than the area: to its top, across as far as needed",
         .frame = {431, 294, 668, 938},
         .area = QRect(0, 0, 683, 384),
         .expected = {15, 0}},
        {.proves = "larger both ways: the area's top-left",
         .frame = {431, 294, 800, 900},
         .area = QRect(100, 50, 683, 384),
         .expected = {100, 50}},
        {.proves = "an area that does not start at the origin (a second screen)",
         .frame = {1500, 900, 334, 469},
         .area = QRect(1366, 0, 1920, 1040),
         .expected = {1500, 571}},
    };
    for (const Fit& row : table) {
        SCOPED_TRACE(row.proves);
        EXPECT_EQ(lmx::fittedPosition(row.frame, row.area), row.expected);
    }
}

TEST(Placement, TextScaleFollowsPointsAndDotsPerInchButNeverShrinks) {
    struct Row {
        double points, dpi, expected;
    };
    const Row table[] = {{9, 96, 1.0},   {13.5, 96, 1.5}, {18, 96, 2.0}, {9, 144, 1.5},
                         {12, 144, 2.0}, {7, 96, 1.0},    {-1, 96, 1.0}, {9, 0, 1.0}};
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << row.points << " pt at " << row.dpi << " dpi");
        EXPECT_DOUBLE_EQ(lmx::textScale(row.points, row.dpi), row.expected);
    }
}

// The application's font (and palette) for one test, as a desktop sets them.
class DesktopLook {
public:
    explicit DesktopLook(double scale, const QPalette* palette = nullptr)
        : m_font(QApplication::font())
        , m_palette(QApplication::palette()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(lmx::kDefaultPointSize * scale);
        QApplication::setFont(font);
        if (palette) {
            QApplication::setPalette(*palette);
        }
    }
    ~DesktopLook() {
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
    }
    DesktopLook(const DesktopLook&) = delete;
    DesktopLook& operator=(const DesktopLook&) = delete;

private:
    QFont m_font;
    QPalette m_palette;
};

class LayoutTest : public ::testing::Test, public PanelControls {
protected:
    // Values in every box and the port open offline, as after a request.
    void fillIn() {
        retype("Fref", QStringLiteral("10"));
        retype("Fout", QStringLiteral("1000.1"));
        click("SetR");
        click("SetN");
        click("Ropt");
        click("SetF");
        retype("CPNo", QStringLiteral("0"));
        click("SetCP");
    }
};

// How wide a control's text may be: its width less what the style draws
// beside the text.
int roomForText(QWidget* control) {
    QStyle* style = control->style();
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.rect = box->rect();
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        constexpr int kLineEditMargin = 2;
        return style->subElementRect(QStyle::SE_LineEditContents, &option, box).width() -
               2 * kLineEditMargin;
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return button->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin) - icon;
    }
    if (qobject_cast<QCheckBox*>(control)) {
        return control->width() - style->pixelMetric(QStyle::PM_IndicatorWidth) -
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    }
    if (qobject_cast<QRadioButton*>(control)) {
        return control->width() - style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    }
    return control->contentsRect().width();
}

QString shownText(QWidget* control) {
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        return box->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        return frame->title();
    }
    return {};
}

TEST_F(LayoutTest, NoCaptionOrValueClipsFromDefaultTextToTwiceIt) {
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "text at " << scale << " times the default");
        const DesktopLook look(scale);
        ASSERT_NO_FATAL_FAILURE(startPanel());
        const QRect drawn(431, 294, 334, 469);
        EXPECT_EQ(panel->size(), (QSizeF(drawn.size()) * scale).toSize())
            << "the layout grows as a whole";
        fillIn();
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            const QString text = shownText(control);
            if (text.isEmpty() || control->objectName().isEmpty() || !control->isVisible()) {
                continue;
            }
            SCOPED_TRACE(control->objectName().toStdString() + ": " + text.toStdString());
            const QFontMetrics metrics(control->font());
            auto* label = qobject_cast<QLabel*>(control);
            if (label && label->wordWrap()) {
                const QRect needed =
                    metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, text);
                EXPECT_LE(needed.height(), label->contentsRect().height());
                continue;
            }
            EXPECT_LE(metrics.horizontalAdvance(text), roomForText(control));
            EXPECT_LE(metrics.height(), control->height());
        }
        // The comparison box's value in its edit field. (Its longest entry,
        // 333.33333333, scrolls in the field at every size: the box is drawn
        // that narrow, and the drop-down list shows it whole.)
        auto* combo = find<QComboBox>("Fcomp2");
        EXPECT_LE(QFontMetrics(combo->lineEdit()->font()).horizontalAdvance(combo->currentText()),
                  roomForText(combo->lineEdit()));
        panel.reset();
    }
}

double luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Adwaita's dark colours, as the GTK platform theme hands them to Qt.
QPalette darkPalette() {
    QPalette dark;
    const QColor window(53, 53, 53);
    const QColor text(238, 238, 236);
    const QColor base(45, 45, 45);
    for (const auto role : {QPalette::Window, QPalette::Button}) {
        dark.setColor(role, window);
    }
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, text);
    }
    dark.setColor(QPalette::Highlight, QColor(21, 83, 158));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// What each kind of control draws its text on.
std::pair<QPalette::ColorRole, QPalette::ColorRole> textRoles(QWidget* control) {
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QPlainTextEdit*>(control) ||
        qobject_cast<QComboBox*>(control)) {
        return {QPalette::Text, QPalette::Base};
    }
    if (qobject_cast<QPushButton*>(control)) {
        return {QPalette::ButtonText, QPalette::Button};
    }
    return {QPalette::WindowText, QPalette::Window};
}

TEST_F(LayoutTest, EveryTextReadsAtFourAndAHalfToOneOnLightAndDark) {
    const QPalette light = QApplication::style()->standardPalette();
    const QPalette dark = darkPalette();
    for (const auto& [name, palette] : {std::pair{"light", &light}, std::pair{"dark", &dark}}) {
        SCOPED_TRACE(name);
        const DesktopLook look(1.0, palette);
        ASSERT_NO_FATAL_FAILURE(startPanel());
        // The boxes red (needing a value), then white (edited).
        for (const bool edited : {false, true}) {
            SCOPED_TRACE(edited ? "after editing" : "at start");
            if (edited) {
                fillIn();
            }
            for (QWidget* control : panel->findChildren<QWidget*>()) {
                if (control->objectName().isEmpty()) {
                    continue;
                }
                SCOPED_TRACE(control->objectName().toStdString());
                const auto [text, background] = textRoles(control);
                const QPalette& colours = control->palette();
                EXPECT_GE(contrast(colours.color(text), colours.color(background)), 4.5)
                    << colours.color(text).name().toStdString() << " on "
                    << colours.color(background).name().toStdString();
            }
        }
        panel.reset();
    }
}

TEST_F(LayoutTest, ABoxThatNeedsAValueSaysSoBesidesItsColour) {
    ASSERT_NO_FATAL_FAILURE(startPanel());
    for (const char* name : {"Fref", "Fout"}) {
        SCOPED_TRACE(name);
        auto* box = find<QLineEdit>(name);
        EXPECT_EQ(box->accessibleDescription(), QStringLiteral("Needs a value"));
        EXPECT_EQ(box->toolTip(), QStringLiteral("Needs a value"));
        retype(box, QStringLiteral("10"));
        EXPECT_EQ(box->accessibleDescription(), QString());
        EXPECT_EQ(box->toolTip(), QString());
    }
}

} // namespace
