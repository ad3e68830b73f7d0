// The panel as it reads in the desktop's palettes and at the font sizes a
// user picks: the stretch, the lit lamp and the waveform on the stretch stand
// out from what they lie on, light palette or dark; the unlit volume steps
// show; every label's text fits the box the layout gives it; every menu of
// the bar lies inside the window.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/font.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// WCAG's contrast of two colours, from 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    auto lum = [](const QColor &c) {
        auto ch = [](int v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.red()) + 0.7152 * ch(c.green()) + 0.0722 * ch(c.blue());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor colorOf(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

struct NamedPalette {
    const char *name;
    QPalette palette;
};

QPalette withRoles(QPalette p, const char *face, const char *text, const char *light,
                   const char *dark, const char *selection)
{
    p.setColor(QPalette::Button, QColor(face));
    p.setColor(QPalette::ButtonText, QColor(text));
    p.setColor(QPalette::Light, QColor(light));
    p.setColor(QPalette::Dark, QColor(dark));
    p.setColor(QPalette::Highlight, QColor(selection));
    return p;
}

std::vector<NamedPalette> palettes()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const QPalette base = fusion->standardPalette();
    return {
        {"Fusion's light", base},
        // A dark desktop theme's: its selection colour is a dark blue,
        // 1.5 : 1 on its face.
        {"dark", withRoles(base, "#424245", "#ffffff", "#979797", "#302f2e", "#12608a")},
        // Dark again, its selection lighter than its face but too near it.
        {"dark, dim selection",
         withRoles(base, "#2a2a2a", "#eeeeee", "#505050", "#1a1a1a", "#3a3f4a")},
        // A pale selection on a light face, as some light themes have.
        {"light, pale selection",
         withRoles(base, "#f0f0f0", "#000000", "#ffffff", "#a0a0a0", "#cce8ff")},
    };
}

struct PanelLooksTest : ::testing::Test {
    QPalette saved = QApplication::palette();
    std::optional<rig::Program> program;

    void TearDown() override
    {
        program.reset();
        unsetenv("LUMETA_NO_WAVEFORM");
        testing_hooks::forceTextMetrics(0, 0, 0);
        QApplication::setPalette(saved);
        settings = Settings{};
    }
    HWND window() { return program->window; }
    QWidget *widget(int id) { return GetDlgItem(window(), id)->widget; }
    QImage panel()
    {
        QImage image;
        testing_hooks::renderClient(window(), &image, false);
        return image;
    }
    void startExtended()
    {
        program.emplace();
        if (!settings.extView)
            program->send(WM_COMMAND, CMD_EXTEND_VIEW);
        program->pump();
    }
    void useFont(int points)
    {
        std::strcpy(settings.fontFace, "DejaVu Sans");
        settings.fontSize = static_cast<int16_t>(points);
        settings.fontWeight = 400;
        applyFont();
        program->pump();
    }
};

TEST_F(PanelLooksTest, StretchLampAndWaveformStandOutInLightAndDarkPalettes)
{
    testing_hooks::forceTextMetrics(16, 7, 0);
    setenv("LUMETA_NO_WAVEFORM", "1", 1);
    startExtended();
    const std::string path = rig::writeTempFile("looks.wav", rig::makePcmWav(8000, 2, 3));
    ASSERT_EQ(program->open(path), 0);
    for (const NamedPalette &p : palettes()) {
        SCOPED_TRACE(p.name);
        QApplication::setPalette(p.palette);
        program->pump();
        setPositions(true, 3000, 0, 1000, 2000);
        recentFiles[0].speed = 100;
        volumeState.volumeStep = 5;
        const QImage img = panel();
        const RECT t = markTrackRect;
        const int y = (t.top + t.bottom) / 2;
        const QColor strip = img.pixelColor(t.left + 2, y);
        const QColor stretch = img.pixelColor(markToX(1500, 3000, false), y);
        EXPECT_GE(contrast(stretch, strip), 3.0)
            << stretch.name().toStdString() << " on " << strip.name().toStdString();
        // The lamp above "normal" is lit, the one above "50%" not.
        const QColor lit = img.pixelColor(37 * 7 + 5, 58 * 16 / 4 + 1);
        const QColor unlitLamp = img.pixelColor(28 * 7 + 5, 58 * 16 / 4 + 1);
        EXPECT_EQ(unlitLamp, p.palette.color(QPalette::Button));
        EXPECT_GE(contrast(lit, unlitLamp), 3.0) << lit.name().toStdString();
        // The waveform on the stretch, against the stretch.
        const QColor wave = colorOf(panelColor(ColorRole::WaveInStretch, nullptr));
        EXPECT_GE(contrast(wave, stretch), 3.0) << wave.name().toStdString();
        // Step 15 is above the volume: unlit, on the face.
        const int s = 16 / 5 + 1;
        const QColor step = img.pixelColor(3 * 7 + 3, 33 * 16 / 2 - (s - 1) * 15);
        EXPECT_GE(contrast(step, p.palette.color(QPalette::Button)), 1.5)
            << step.name().toStdString();
    }
}

TEST_F(PanelLooksTest, ASelectionColourThatStandsOutIsTheStretchAsItIs)
{
    testing_hooks::forceTextMetrics(16, 7, 0);
    setenv("LUMETA_NO_WAVEFORM", "1", 1);
    startExtended();
    const NamedPalette light = palettes().front();
    QApplication::setPalette(light.palette);
    program->pump();
    const std::string path = rig::writeTempFile("looks.wav", rig::makePcmWav(8000, 2, 3));
    ASSERT_EQ(program->open(path), 0);
    setPositions(true, 3000, 0, 1000, 2000);
    const QImage img = panel();
    const RECT t = markTrackRect;
    EXPECT_EQ(img.pixelColor(markToX(1500, 3000, false), (t.top + t.bottom) / 2),
              light.palette.color(QPalette::Highlight));
}

TEST_F(PanelLooksTest, EveryLabelFitsItsBoxAtSevenNineAndSixteenPoints)
{
    startExtended();
    for (int points : {7, 9, 16}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        useFont(points);
        const int cw = panelMetrics.charWidth;
        const QFontMetrics fm(widget(IDC_LENGTH_VALUE)->font());
        const int valueLeft = widget(IDC_LENGTH_VALUE)->x();
        const int markLeft = widget(IDC_FROM_VALUE)->x();
        // Painted labels: up to the next thing to their right.
        struct Painted {
            const char *text;
            int left, right;
        } painted[] = {
            {"Length:", 3 * cw, valueLeft}, {"Now:", 3 * cw, valueLeft},
            {"From:", 32 * cw, markLeft},   {"Thru:", 32 * cw, markLeft},
            {"Vol.", 3 * cw, 10 * cw},      {"Balance", 12 * cw, 23 * cw},
            {"Speed", 25 * cw, 52 * cw},
        };
        for (const Painted &p : painted)
            EXPECT_LE(fm.horizontalAdvance(p.text), p.right - p.left) << p.text;
        // The value labels with the widest time of an hour's file.
        const QString widest = QString::fromStdString(formatTime(3599990));
        for (int id : {IDC_LENGTH_VALUE, IDC_NOW_VALUE, IDC_FROM_VALUE, IDC_THRU_VALUE})
            EXPECT_LE(fm.horizontalAdvance(widest), widget(id)->width()) << id;
        // Push buttons: their caption inside what the style leaves for it.
        for (int id : {IDC_RESET_BUTTON, IDC_FROM_NOW_BUTTON, IDC_THRU_NOW_BUTTON,
                       IDC_SPEED_50_BUTTON, IDC_SPEED_NORMAL_BUTTON, IDC_SPEED_OTHER_BUTTON}) {
            auto *b = static_cast<QPushButton *>(widget(id));
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect room =
                b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            EXPECT_LE(fm.horizontalAdvance(b->text()), room.width()) << b->text().toStdString();
            EXPECT_LE(fm.height(), room.height()) << b->text().toStdString();
        }
        // The check box whole: its box and its caption.
        auto *repeat = static_cast<QAbstractButton *>(widget(IDC_AUTO_REPEAT_BUTTON));
        QStyleOptionButton option;
        option.initFrom(repeat);
        option.text = repeat->text();
        QStyle *style = repeat->style();
        EXPECT_TRUE(repeat->rect().contains(
            style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, repeat)))
            << repeat->height();
        const QRect caption = style->subElementRect(QStyle::SE_CheckBoxContents, &option, repeat);
        EXPECT_LE(fm.horizontalAdvance(repeat->text()), caption.width());
        EXPECT_LE(fm.height(), caption.height());
    }
}

// Every title of the bar lies inside the window, none behind an overflow
// button. Run at a scale of 2 too, in a process of its own (ctest's
// ui_menu_bar_at_scale_2), as Qt takes its scale when it starts.
TEST_F(PanelLooksTest, EveryMenuTitleLiesInsideTheWindow)
{
    startExtended();
    ShowWindow(window(), SW_SHOWNORMAL);
    for (int points : {7, 9, 16}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        useFont(points);
        Window *w = liveWindow(window());
        const std::vector<QMenuBar *> rows = menuRowsInUse(w);
        ASSERT_FALSE(rows.empty());
        int titles = 0;
        for (QMenuBar *bar : rows) {
            for (QAction *a : bar->actions()) {
                if (a->isSeparator())
                    continue;
                const QRect place(bar->mapTo(w->widget, bar->actionGeometry(a).topLeft()),
                                  bar->actionGeometry(a).size());
                EXPECT_TRUE(w->widget->rect().contains(place)) << a->text().toStdString();
                ++titles;
            }
            auto *more = bar->findChild<QToolButton *>();
            EXPECT_TRUE(!more || more->isHidden());
        }
        EXPECT_EQ(titles, GetMenuItemCount(GetMenu(window())));
        // The panel keeps its height below however many rows there are.
        RECT client;
        GetClientRect(window(), &client);
        EXPECT_EQ(client.bottom, 18 * panelMetrics.charHeight);
    }
}

} // namespace
