// The panel's chosen colours (see colors.h).
#include "ui/colors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// What the stretch, the lit lamps and the waveform on the stretch keep
// against what they lie on: what the eye needs to tell a shape by its
// colour alone.
constexpr double SHAPE_CONTRAST = 3.0;
// The unlit volume steps are a scale to read, not a value: less will do.
constexpr double STEP_CONTRAST = 1.5;
// Mixing goes in steps of 1/64 of the way.
constexpr int MIX_STEPS = 64;

double channelLuminance(uint8_t value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(COLORREF c)
{
    return 0.2126 * channelLuminance(GetRValue(c)) + 0.7152 * channelLuminance(GetGValue(c)) +
           0.0722 * channelLuminance(GetBValue(c));
}

COLORREF mixed(COLORREF from, COLORREF to, int step)
{
    auto channel = [step](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>((a * (MIX_STEPS - step) + b * step + MIX_STEPS / 2) /
                                    MIX_STEPS);
    };
    return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
               channel(GetBValue(from), GetBValue(to)));
}

COLORREF halfway(COLORREF a, COLORREF b)
{
    auto mid = [](uint8_t x, uint8_t y) { return static_cast<uint8_t>((x + y + 1) / 2); };
    return RGB(mid(GetRValue(a), GetRValue(b)), mid(GetGValue(a), GetGValue(b)),
               mid(GetBValue(a), GetBValue(b)));
}

// The last choice made from the same colours: every paint asks for the
// chosen colours, and the palette seldom changes, so the search by
// contrast runs once per palette.
struct Chosen {
    bool valid = false;
    COLORREF a = 0, b = 0, c = 0;
    COLORREF result = 0;
};

template <typename Choose>
COLORREF remembered(Chosen &memo, COLORREF a, COLORREF b, COLORREF c, Choose choose)
{
    if (!memo.valid || memo.a != a || memo.b != b || memo.c != c)
        memo = Chosen{true, a, b, c, choose()};
    return memo.result;
}
} // namespace

double contrastRatio(COLORREF a, COLORREF b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

COLORREF withContrast(COLORREF color, COLORREF background, double ratio, COLORREF toward)
{
    for (int step = 0; step <= MIX_STEPS; ++step) {
        const COLORREF c = mixed(color, toward, step);
        if (contrastRatio(c, background) >= ratio)
            return c;
    }
    return toward;
}

COLORREF standingOut(COLORREF color, COLORREF background, double ratio)
{
    // On the side of the background it already lies, where it can get far
    // enough: a colour brighter than what it is on stays the brighter one.
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF white = RGB(255, 255, 255);
    const bool lighter = luminance(color) >= luminance(background);
    const COLORREF near = lighter ? white : black;
    const COLORREF far = lighter ? black : white;
    return withContrast(color, background, ratio,
                        contrastRatio(near, background) >= ratio ? near : far);
}

COLORREF accentColor(HDC dc)
{
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    const COLORREF selection = GetSysColor(COLOR_HIGHLIGHT);
    static Chosen memo;
    const COLORREF accent =
        GetNearestColor(dc, remembered(memo, selection, face, text, [&] {
                            return withContrast(selection, face, SHAPE_CONTRAST, text);
                        }));
    return accent == face ? text : accent;
}

COLORREF waveInStretchColor(HDC dc)
{
    const COLORREF accent = accentColor(dc);
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    static Chosen memo;
    return GetNearestColor(dc, remembered(memo, accent, highlight, 0, [&] {
                               return standingOut(halfway(accent, highlight), accent,
                                                  SHAPE_CONTRAST);
                           }));
}

COLORREF unlitVolumeStepColor(HDC dc)
{
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    static Chosen memo;
    return GetNearestColor(dc, remembered(memo, highlight, face, 0, [&] {
                               return standingOut(highlight, face, STEP_CONTRAST);
                           }));
}
