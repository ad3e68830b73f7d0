// The panel's painting: raised panels, etched frames, the sunken mark strip
// with the From..Thru stretch and the open file's waveform, the volume
// steps, balance marks and speed lamps, and the glyphs of the owner-drawn
// transport buttons. Everything is placed in units of the panel font. A
// change of a value never repaints the whole window: the indicator painters
// also serve to invalidate just the pieces a change touches.
#include "ui/paint.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/errors.h"
#include "engine/loops.h"
#include "engine/player.h"
#include "engine/waveform.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/colors.h"
#include "ui/font.h"
#include "ui/panel.h"
#include "ui/status.h"

HBRUSH panelBrush = nullptr;

namespace {

constexpr uint16_t BALANCE_CENTRE = 4;
constexpr uint16_t VOLUME_STEPS = 15;

const PanelMetrics &units()
{
    return panelMetrics;
}

void fill(HDC dc, HBRUSH brush, const RECT &r)
{
    SelectObject(dc, brush);
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
}

RECT shrunk(RECT r, int by)
{
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
}

void invalidate(const RECT &r)
{
    if (panelWindow.window)
        InvalidateRect(panelWindow.window, &r, TRUE);
}

RECT volumeStepRect(uint16_t step)
{
    const int cw = units().charWidth;
    const int ch = units().charHeight;
    // The smallest pitch of at least 3 whose fifteen steps rise above 3 ch.
    const int s = std::max(3, ch / 5 + 1);
    const int top = 33 * ch / 2 - (s - 1) * step;
    return RECT{3 * cw, top, 5 * cw, top + s - 2};
}

RECT balanceMarkRect(uint16_t index)
{
    const int x = (index + 13) * units().charWidth;
    const int y = 29 * units().charHeight / 2;
    return RECT{x - 3, y - 3, x + 3, y + 3};
}

RECT speedLampRect(uint16_t speed)
{
    const int cw = units().charWidth;
    const int ch = units().charHeight;
    const int left = speed == 50 ? 28 * cw : speed == 100 ? 37 * cw : 46 * cw;
    return RECT{left, 58 * ch / 4, left + 2 * cw, 59 * ch / 4};
}

// The lamp a speed lights: 50 and 100 their own, any other the third.
int lampOf(uint16_t speed)
{
    return speed == 50 ? 0 : speed == 100 ? 1 : 2;
}

void drawText(HDC dc, int x, int y, const char *text)
{
    TextOut(dc, x, y, text);
}

void drawPanelText(HDC dc)
{
    const int cw = units().charWidth;
    const int ch = units().charHeight;
    const int lh = units().lineHeight;
    drawText(dc, 3 * cw, ch, "Length:");
    drawText(dc, 3 * cw, ch + lh, "Now:");
    drawText(dc, 32 * cw, ch, "From:");
    drawText(dc, 32 * cw, ch + lh, "Thru:");
}

void drawSectionLabels(HDC dc)
{
    const int cw = units().charWidth;
    const int y = 25 * units().charHeight / 2;
    drawText(dc, 3 * cw, y, "Vol.");
    drawText(dc, 12 * cw, y, "Balance");
    drawText(dc, 25 * cw, y, "Speed");
}

void drawFrames(HDC dc, HBRUSH light, HBRUSH dark)
{
    const int cw = units().charWidth;
    const int ch = units().charHeight;
    const int lh = units().lineHeight;
    drawBevel(dc, light, dark, BevelStyle::Etched, 1, 0,
              RECT{2 * cw, 9 * ch, 22 * cw - 2, 9 * ch + 2 * lh});
    drawBevel(dc, light, dark, BevelStyle::Etched, 1, 0, RECT{2 * cw, 13 * ch, 10 * cw, 17 * ch});
    drawBevel(dc, light, dark, BevelStyle::Etched, 1, 0, RECT{11 * cw, 13 * ch, 23 * cw, 17 * ch});
    drawBevel(dc, light, dark, BevelStyle::Etched, 1, 0, speedPanelRect);
}

// Below this the waveform's scale stops growing (30 dB under full scale):
// a nearly silent file shows as nearly silent, not its noise at full height.
constexpr int WAVE_PEAK_FLOOR = 1024;

// The loudest sample of the first done slices, the waveform's full height.
// Kept as the slices arrive, so a paint or a message of the scan looks only
// at the slices new since the last question, not at all of them again.
struct RunningPeak {
    uint32_t generation = 0;
    uint32_t sliceCount = 0;
    uint32_t upTo = 0; // slices looked at
    int peak = WAVE_PEAK_FLOOR;
};
RunningPeak runningPeak;

int wavePeak(uint32_t done)
{
    const auto n = static_cast<uint32_t>(std::min<size_t>(done, waveform.slices.size()));
    RunningPeak &r = runningPeak;
    // Another file, a failed scan or an earlier count starts over.
    if (r.generation != waveform.generation || r.sliceCount != waveform.sliceCount || n < r.upTo)
        r = RunningPeak{waveform.generation, waveform.sliceCount, 0, WAVE_PEAK_FLOOR};
    for (; r.upTo < n; ++r.upTo) {
        const wave::EnvelopeSlice &slice = waveform.slices[r.upTo];
        r.peak = std::max({r.peak, -int{slice.min}, int{slice.max}});
    }
    return r.peak;
}

// The strip's columns stand for times as markToX places them: column c of
// `span` (the strip's width less one) holds the times from c / span to
// (c + 1) / span of the length; the last one holds the end alone.
int waveSpan()
{
    return markTrackRect.right - markTrackRect.left - 1;
}

struct SliceRange {
    uint32_t first;
    uint32_t end;
};

// The slices that overlap column c.
SliceRange slicesOfColumn(int column, int span)
{
    const uint64_t n = waveform.sliceCount;
    const auto c = static_cast<uint64_t>(column);
    const auto w = static_cast<uint64_t>(span);
    const uint64_t first = std::min(c * n / w, n - 1);
    const uint64_t end = std::clamp((c * n + n + w - 1) / w, first + 1, n);
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

// The columns (client x, end excluded) that slices [first, end) overlap.
std::pair<int, int> columnsOfSlices(uint32_t first, uint32_t end, int span)
{
    const uint64_t n = waveform.sliceCount;
    const auto w = static_cast<uint64_t>(span);
    const int left = markTrackRect.left + static_cast<int>(first * w / n);
    // The last column shows the last slice too.
    const int right = end >= n ? markTrackRect.right
                               : markTrackRect.left + static_cast<int>((end * w + n - 1) / n);
    return {left, right};
}

// The row of a sample value: the peak at the strip's top, minus the peak at
// its bottom, 0 on the middle row.
int waveRow(int value, int peak)
{
    const RECT &t = markTrackRect;
    const int half = (t.bottom - t.top) / 2;
    const int scaled = value * half;
    const int rounded = scaled >= 0 ? (scaled + peak / 2) / peak : -((-scaled + peak / 2) / peak);
    return t.top + half - rounded;
}

// Each column that the scan has reached, from its lowest to its highest
// sample, at least the middle row; within the stretch in the brighter brush.
void drawWaveform(HDC dc, const RECT &dirty, int stretchLeft, int stretchRight, HBRUSH outside,
                  HBRUSH inside)
{
    const RECT &t = markTrackRect;
    const int span = waveSpan();
    if (span <= 0 || waveform.sliceCount == 0)
        return;
    const int peak = wavePeak(waveform.slicesDone);
    const int right = std::min(dirty.right, t.right);
    for (int x = std::max(dirty.left, t.left); x < right; ++x) {
        // Two columns far apart (the line's old and new place) are two
        // pieces of the paint, not the span between them.
        const RECT column{x, t.top, x + 1, t.bottom};
        if (!RectVisible(dc, &column))
            continue;
        const SliceRange r = slicesOfColumn(x - t.left, span);
        const uint32_t end = std::min(r.end, waveform.slicesDone);
        if (r.first >= end)
            continue;
        int low = waveform.slices[r.first].min;
        int high = waveform.slices[r.first].max;
        for (uint32_t i = r.first + 1; i < end; ++i) {
            low = std::min<int>(low, waveform.slices[i].min);
            high = std::max<int>(high, waveform.slices[i].max);
        }
        const int top = std::max(t.top, waveRow(high, peak));
        const int bottom = std::min(t.bottom, std::max(waveRow(low, peak), top) + 1);
        const bool marked = x >= stretchLeft && x < stretchRight;
        fill(dc, marked ? inside : outside, RECT{x, top, x + 1, bottom});
    }
}

// The stretch, the waveform and the position line: what lies inside the
// strip's sunken edge (which is part of the panel's picture).
void drawMarkTrack(HDC dc, const RECT &dirty, HBRUSH light, HBRUSH dark, HBRUSH accent, HBRUSH text,
                   HBRUSH bright)
{
    // Thru 0 is "no stretch": nothing is marked yet.
    int stretchLeft = 0;
    int stretchRight = 0;
    if (player.thruMs != 0) {
        stretchLeft = markToX(player.fromMs, player.lengthMs, false);
        stretchRight = markToX(player.thruMs, player.lengthMs, true);
        RECT stretch = markTrackRect;
        stretch.left = stretchLeft;
        stretch.right = stretchRight;
        fill(dc, accent, stretch);
    }
    if (!stripShowsWaveform())
        return;
    drawWaveform(dc, dirty, stretchLeft, stretchRight, dark, bright);
    const RECT line = positionLineRect(player.positionMs, player.lengthMs);
    const bool marked = line.left >= stretchLeft && line.left < stretchRight;
    fill(dc, marked ? light : text, line);
}

// Overlapping loops would hide one another on one line: the brackets take
// turns on up to this many rows, a row every LOOP_ROW_STEP pixels.
constexpr int LOOP_ROWS = 3;
constexpr int LOOP_ROW_STEP = 2;
// A loop shorter than a pixel still shows both its ends.
constexpr int LOOP_MIN_WIDTH = 3;

struct LoopBracket {
    RECT span; // x from the loop's From to its Thru; y from the strip's top to the line
    bool current;
};

// The bracket of loop slot on the strip, counted among the used slots so
// that neighbouring loops sit on different rows. False for a free slot.
bool loopBracket(int slot, LoopBracket *bracket)
{
    if (!isMediaOpen() || player.lengthMs == 0)
        return false;
    const auto &loops = currentRecentFile().loops;
    if (!loops[static_cast<size_t>(slot)].used)
        return false;
    int rank = 0;
    for (int i = 0; i < slot; ++i)
        rank += loops[static_cast<size_t>(i)].used ? 1 : 0;
    const RECT strip = loopStripRect();
    const int rows = std::clamp((strip.bottom - strip.top - 1) / LOOP_ROW_STEP, 1, LOOP_ROWS);
    const NamedLoop &loop = loops[static_cast<size_t>(slot)];
    RECT r;
    r.left = markToX(std::min(loop.fromMs, player.lengthMs), player.lengthMs, false);
    r.right = std::max(markToX(std::min(loop.thruMs, player.lengthMs), player.lengthMs, true),
                       r.left + LOOP_MIN_WIDTH);
    r.top = strip.top;
    r.bottom = std::min(strip.top + 1 + (rank % rows) * LOOP_ROW_STEP + 1, strip.bottom);
    *bracket = {r, slot == currentLoop()};
    return true;
}

// Each loop as a thin bracket opening up towards the stretch: a tick at
// either end and a line between; the one whose stretch is marked now in
// the stretch's colour.
void drawLoopBrackets(HDC dc, HBRUSH dark, HBRUSH accent)
{
    for (int slot = 0; slot < LOOP_COUNT; ++slot) {
        LoopBracket b;
        if (!loopBracket(slot, &b))
            continue;
        HBRUSH brush = b.current ? accent : dark;
        const RECT &r = b.span;
        fill(dc, brush, RECT{r.left, r.top, r.left + 1, r.bottom});
        fill(dc, brush, RECT{r.right - 1, r.top, r.right, r.bottom});
        fill(dc, brush, RECT{r.left, r.bottom - 1, r.right, r.bottom});
    }
}

// The border of an owner-drawn button: a one-pixel frame without its four
// corner pixels, so the button looks rounded against the panel.
void drawButtonBorder(HDC dc, const RECT &r)
{
    MoveTo(dc, r.left, r.top + 1);
    LineTo(dc, r.left, r.bottom - 1);
    MoveTo(dc, r.left + 1, r.top);
    LineTo(dc, r.right - 1, r.top);
    MoveTo(dc, r.right - 1, r.top + 1);
    LineTo(dc, r.right - 1, r.bottom - 1);
    MoveTo(dc, r.left + 1, r.bottom - 1);
    LineTo(dc, r.right - 1, r.bottom - 1);
}

void drawTriangle(HDC dc, POINT a, POINT b, POINT c)
{
    const POINT points[] = {a, b, c};
    Polygon(dc, points, 3);
}

void drawGlyph(HDC dc, int id, int cx, int cy)
{
    const int s = 3 * units().lineHeight / 7 + 1;
    const int s1 = s - 1;
    switch (id) {
    case IDC_REWIND_BUTTON: {
        // Go to start: a triangle pointing left with a bar against its tip.
        const int a = cx + 5 * s / 4;
        drawTriangle(dc, {a - 2 * s, cy}, {a, cy - s}, {a, cy + s});
        Rectangle(dc, a - 2 * s - 5 * s1 / 6, cy - s1 + 1, a - 2 * s, cy + s1 + 1);
        break;
    }
    case IDC_PLAY_BUTTON:
        if (player.state == PlayState::Playing) {
            const int p = 6 * s1 / 7;
            const int q = 4 * s1 / 7;
            Rectangle(dc, cx - p - q, cy - s1 + 1, cx - p + q, cy + s1 + 1);
            Rectangle(dc, cx + p - q, cy - s1 + 1, cx + p + q, cy + s1 + 1);
        } else {
            const int b = cx - 6 * s / 7;
            drawTriangle(dc, {b + 2 * s, cy}, {b, cy - s}, {b, cy + s});
        }
        break;
    case IDC_STOP_BUTTON:
        Rectangle(dc, cx - s1, cy - s1 + 1, cx + s1, cy + s1 + 1);
        break;
    default:
        break;
    }
}

// The Play button's name follows its glyph, so a screen reader and the
// tooltip say what a press will do.
void nameButton(HWND button, int id)
{
    if (id != IDC_PLAY_BUTTON || !button)
        return;
    const char *name = player.state == PlayState::Playing ? "Pause" : "Play";
    if (GetWindowText(button) != name)
        SetWindowText(button, name);
}

// Frees the kept picture of the panel, its brushes and its pens.
void releaseKeptTools();

bool coloredById(int id)
{
    return (id >= IDC_LENGTH_VALUE && id <= IDC_THRU_VALUE) ||
           (id >= IDC_RESET_BUTTON && id <= IDC_THRU_NOW_BUTTON) ||
           (id >= IDC_SPEED_50_BUTTON && id <= IDC_SPEED_OTHER_BUTTON) ||
           id == IDC_AUTO_REPEAT_BUTTON;
}

} // namespace

COLORREF panelColor(ColorRole role, HDC dc)
{
    switch (role) {
    case ColorRole::Text:
        return GetSysColor(COLOR_BTNTEXT);
    case ColorRole::Highlight:
        return GetSysColor(COLOR_BTNHIGHLIGHT);
    case ColorRole::Shadow:
        return GetSysColor(COLOR_BTNSHADOW);
    case ColorRole::Accent:
        return accentColor(dc);
    case ColorRole::Frame:
        return GetSysColor(COLOR_WINDOWFRAME);
    case ColorRole::WaveInStretch:
        return waveInStretchColor(dc);
    case ColorRole::UnlitStep:
        return unlitVolumeStepColor(dc);
    case ColorRole::Face:
    default:
        return GetSysColor(COLOR_BTNFACE);
    }
}

void createPanelBrush()
{
    panelBrush = CreateSolidBrush(panelColor(ColorRole::Face, nullptr));
}

bool deletePanelBrush()
{
    releaseKeptTools();
    if (!panelBrush)
        return true;
    if (!DeleteObject(panelBrush))
        return false;
    panelBrush = nullptr;
    return true;
}

void drawBevel(HDC dc, HBRUSH lightBrush, HBRUSH darkBrush, BevelStyle style, int width, int inset,
               const RECT &rect)
{
    const int w = width;
    int l = rect.left + inset;
    int t = rect.top + inset;
    const int r = rect.right - inset;
    const int b = rect.bottom - inset;
    if (style == BevelStyle::Etched) {
        l += w;
        t += w;
    }
    POINT left[] = {{l, t}, {l, b - 1}, {l + w, b - w - 1}, {l + w, t + w}};
    POINT top[] = {{l, t}, {l + w, t + w}, {r - w - 1, t + w}, {r - 1, t}};
    POINT right[] = {{r - w, t + w - 1}, {r - w, b - w}, {r, b}, {r, t - 1}};
    POINT bottom[] = {{l + w - 1, b - w}, {l - 1, b}, {r, b}, {r - w, b - w}};
    SelectObject(dc, GetStockPen(NULL_PEN));
    auto band = [dc](HBRUSH brush, const POINT(&points)[4]) {
        SelectObject(dc, brush);
        Polygon(dc, points, 4);
    };
    switch (style) {
    case BevelStyle::Raised:
        band(lightBrush, left);
        band(lightBrush, top);
        band(darkBrush, right);
        band(darkBrush, bottom);
        break;
    case BevelStyle::Sunken:
        band(darkBrush, left);
        band(darkBrush, top);
        band(lightBrush, right);
        band(lightBrush, bottom);
        break;
    case BevelStyle::Etched:
        band(lightBrush, left);
        band(lightBrush, top);
        band(lightBrush, right);
        band(lightBrush, bottom);
        // The dark outline w pixels up and to the left of the light one.
        for (POINT(*points)[4] : {&left, &top, &right, &bottom})
            for (POINT &p : *points) {
                p.x -= w;
                p.y -= w;
            }
        band(darkBrush, left);
        band(darkBrush, top);
        band(darkBrush, right);
        band(darkBrush, bottom);
        break;
    case BevelStyle::PressedEdge:
        band(darkBrush, left);
        band(darkBrush, top);
        break;
    default:
        break;
    }
}

int markToX(uint32_t ms, uint32_t length, bool roundUp)
{
    const int width = markTrackRect.right - markTrackRect.left - 1;
    if (length == 0 || width <= 0)
        return markTrackRect.left;
    const uint64_t scaled = static_cast<uint64_t>(ms) * static_cast<uint64_t>(width);
    uint64_t x = scaled / length;
    if (roundUp && scaled % length != 0)
        ++x;
    return markTrackRect.left + static_cast<int>(x) + (roundUp ? 1 : 0);
}

bool stripShowsWaveform()
{
    return isMediaOpen() && waveform.sliceCount != 0;
}

RECT positionLineRect(uint32_t ms, uint32_t length)
{
    const int x = markToX(std::min(ms, length), length, false);
    return RECT{x, markTrackRect.top, x + 1, markTrackRect.bottom};
}

void showWaveformProgress(uint32_t doneBefore)
{
    if (!panelWindow.window)
        return;
    const int span = waveSpan();
    const uint32_t done = waveform.slicesDone;
    // The first slices bring the position line; a louder peak rescales all.
    if (span <= 0 || waveform.sliceCount == 0 || doneBefore == 0 || done < doneBefore ||
        wavePeak(doneBefore) != wavePeak(done)) {
        InvalidateRect(panelWindow.window, &markTrackRect, TRUE);
        return;
    }
    if (done == doneBefore)
        return;
    const auto [left, right] = columnsOfSlices(doneBefore, done, span);
    const RECT r{left, markTrackRect.top, right, markTrackRect.bottom};
    InvalidateRect(panelWindow.window, &r, TRUE);
}

RECT loopStripRect()
{
    // Between the strip's sunken edge and the seek bar, which starts at 7 ch.
    const int seekTop = 7 * units().charHeight;
    const int top = std::min(markTrackRect.bottom + 1, seekTop);
    return RECT{markTrackRect.left - 1, top, markTrackRect.right + 1, std::max(top, seekTop - 1)};
}

int loopAtPoint(POINT at)
{
    const RECT strip = loopStripRect();
    if (at.y < strip.top || at.y >= strip.bottom)
        return -1;
    // On the row of the point first: where brackets overlap, the one whose
    // line is nearest.
    int found = -1;
    int nearest = 0;
    for (int slot = 0; slot < LOOP_COUNT; ++slot) {
        LoopBracket b;
        if (!loopBracket(slot, &b) || at.x < b.span.left || at.x >= b.span.right)
            continue;
        const int distance = std::abs(at.y - (b.span.bottom - 1));
        if (found < 0 || distance < nearest) {
            found = slot;
            nearest = distance;
        }
    }
    return found;
}

void drawVolumeStep(uint16_t step, bool paint, HDC dc, HBRUSH lightBrush, HBRUSH darkBrush)
{
    if (step == 0 || step > VOLUME_STEPS)
        return;
    const RECT r = volumeStepRect(step);
    if (!paint) {
        invalidate(r);
        return;
    }
    fill(dc, step <= volumeState.volumeStep ? darkBrush : lightBrush, r);
}

void drawBalanceMark(uint16_t index, bool paint, HDC dc, HBRUSH lightBrush, HBRUSH darkBrush,
                     HBRUSH textBrush)
{
    RECT r = balanceMarkRect(index);
    if (!paint) {
        invalidate(r);
        return;
    }
    // The centre mark is larger: 6 x 6 against 4 x 4.
    if (index != BALANCE_CENTRE)
        r = shrunk(r, 1);
    if (index == volumeState.balanceStep) {
        fill(dc, textBrush, r);
        return;
    }
    fill(dc, darkBrush, r);
    fill(dc, lightBrush, shrunk(r, 1));
}

void drawSpeedLamp(uint16_t speed, bool paint, HDC dc, HBRUSH accentBrush)
{
    const RECT r = speedLampRect(speed);
    if (!paint) {
        invalidate(r);
        return;
    }
    // Its sunken edge is part of the panel's picture, and so is the unlit
    // lamp, the panel's face.
    if (lampOf(speed) == lampOf(currentRecentFile().speed))
        fill(dc, accentBrush, r);
}

namespace {

constexpr ColorRole BRUSH_ROLES[] = {
    ColorRole::Face,   ColorRole::Text,  ColorRole::Highlight,     ColorRole::Shadow,
    ColorRole::Accent, ColorRole::Frame, ColorRole::WaveInStretch, ColorRole::UnlitStep};
constexpr size_t ROLE_SLOTS = static_cast<size_t>(ColorRole::UnlitStep) + 1;

// A brush and a pen for each colour of the panel, made again only when the
// colour changes (a new palette, or a device that shows other colours).
struct PanelTools {
    COLORREF color[ROLE_SLOTS] = {};
    HBRUSH brush[ROLE_SLOTS] = {};
    HPEN pen[ROLE_SLOTS] = {};
};
PanelTools tools;

size_t slotOf(ColorRole role)
{
    return static_cast<size_t>(role);
}

// Brings every brush and pen to the colours the context shows; false when
// one could not be made (nothing is drawn then).
bool updateTools(HDC dc)
{
    bool ok = true;
    for (const ColorRole role : BRUSH_ROLES) {
        const size_t i = slotOf(role);
        const COLORREF c = panelColor(role, dc);
        if (tools.brush[i] && tools.pen[i] && tools.color[i] == c)
            continue;
        // Not selected anywhere: every paint puts the stock objects back.
        if (tools.brush[i] && DeleteObject(tools.brush[i]))
            tools.brush[i] = nullptr;
        if (tools.pen[i] && DeleteObject(tools.pen[i]))
            tools.pen[i] = nullptr;
        if (!tools.brush[i])
            tools.brush[i] = CreateSolidBrush(c);
        if (!tools.pen[i])
            tools.pen[i] = CreatePen(PS_SOLID, 0, c);
        tools.color[i] = c;
        ok &= tools.brush[i] && tools.pen[i];
    }
    return ok;
}

HBRUSH brushOf(ColorRole role)
{
    return tools.brush[slotOf(role)];
}

HPEN penOf(ColorRole role)
{
    return tools.pen[slotOf(role)];
}

void releaseSelections(HDC dc)
{
    SelectObject(dc, GetStockPen(BLACK_PEN));
    SelectObject(dc, GetStockBrush(WHITE_BRUSH));
}

// What the panel's picture was drawn for; any change draws it again.
struct PictureKey {
    int width = 0;
    int height = 0;
    bool extView = false;
    HBRUSH background = nullptr; // the class's, which the picture lies on
    HFONT font = nullptr;
    LOGFONT logFont{};
    PanelMetrics metrics{};
    COLORREF colors[ROLE_SLOTS] = {};

    bool operator==(const PictureKey &o) const
    {
        return width == o.width && height == o.height && extView == o.extView &&
               background == o.background && font == o.font &&
               logFont.lfHeight == o.logFont.lfHeight && logFont.lfWeight == o.logFont.lfWeight &&
               logFont.lfItalic == o.logFont.lfItalic &&
               std::equal(std::begin(logFont.lfFaceName), std::end(logFont.lfFaceName),
                          std::begin(o.logFont.lfFaceName)) &&
               metrics.charWidth == o.metrics.charWidth &&
               metrics.charHeight == o.metrics.charHeight &&
               metrics.lineHeight == o.metrics.lineHeight &&
               std::equal(std::begin(colors), std::end(colors), std::begin(o.colors));
    }
};

// The parts of the panel that no value changes (the raised panels, the
// captions, the frames, the sunken edges of the strip and the lamps), drawn
// once into a bitmap and copied from it on every paint.
struct PanelPicture {
    PictureKey key;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
};
PanelPicture picture;

void dropPicture()
{
    if (picture.dc)
        DeleteDC(picture.dc);
    if (picture.bitmap)
        DeleteObject(picture.bitmap);
    picture = PanelPicture{};
}

// On the window's class background, as the paint erases it.
void releaseKeptTools()
{
    dropPicture();
    for (size_t i = 0; i < ROLE_SLOTS; ++i) {
        if (tools.brush[i])
            DeleteObject(tools.brush[i]);
        if (tools.pen[i])
            DeleteObject(tools.pen[i]);
    }
    tools = PanelTools{};
}

void drawStaticParts(HDC dc, const RECT &c, HBRUSH background)
{
    HBRUSH light = brushOf(ColorRole::Highlight);
    HBRUSH dark = brushOf(ColorRole::Shadow);
    if (background)
        FillRect(dc, &c, background);
    if (panelFont)
        SelectObject(dc, panelFont);
    SetBkColor(dc, tools.color[slotOf(ColorRole::Face)]);
    SetTextColor(dc, tools.color[slotOf(ColorRole::Text)]);
    if (settings.extView) {
        const int split = c.top + 12 * units().charHeight;
        drawBevel(dc, light, dark, BevelStyle::Raised, 2, 0, RECT{c.left, c.top, c.right, split});
        drawBevel(dc, light, dark, BevelStyle::Raised, 2, 0,
                  RECT{c.left, split, c.right, c.bottom});
    } else {
        drawBevel(dc, light, dark, BevelStyle::Raised, 2, 0, c);
    }
    drawPanelText(dc);
    drawBevel(dc, light, dark, BevelStyle::Sunken, 1, -1, markTrackRect);
    // Below 12 ch lies the extended view, clipped away in the normal one.
    drawFrames(dc, light, dark);
    drawSectionLabels(dc);
    for (uint16_t speed : {50, 100, 200})
        drawBevel(dc, light, dark, BevelStyle::Sunken, 1, -1, speedLampRect(speed));
    releaseSelections(dc);
}

// The picture for this paint, drawn again when the font, the colours, the
// size or the view changed; null when no bitmap could be made.
HDC panelPicture(HWND hwnd, HDC dc, const RECT &client)
{
    PictureKey key;
    key.background = GetClassWord(hwnd, GCW_HBRBACKGROUND);
    key.width = client.right - client.left;
    key.height = client.bottom - client.top;
    key.extView = settings.extView;
    key.font = panelFont;
    if (panelFont)
        GetObject(panelFont, &key.logFont);
    key.metrics = units();
    std::copy(std::begin(tools.color), std::end(tools.color), std::begin(key.colors));
    if (picture.dc && key == picture.key)
        return picture.dc;
    dropPicture();
    picture.bitmap = CreateCompatibleBitmap(dc, key.width, key.height);
    picture.dc = picture.bitmap ? CreateCompatibleDC(dc) : nullptr;
    if (!picture.dc) {
        dropPicture();
        return nullptr;
    }
    SelectObject(picture.dc, picture.bitmap);
    drawStaticParts(picture.dc, client, key.background ? key.background : brushOf(ColorRole::Face));
    picture.key = key;
    return picture.dc;
}

// The parts that show a value, each drawn only where the paint reaches it.
void drawValues(HDC dc, const RECT &dirty)
{
    HBRUSH light = brushOf(ColorRole::Highlight);
    HBRUSH dark = brushOf(ColorRole::Shadow);
    HBRUSH text = brushOf(ColorRole::Text);
    HBRUSH accent = brushOf(ColorRole::Accent);
    // Every part is filled, never outlined.
    SelectObject(dc, GetStockPen(NULL_PEN));
    if (RectVisible(dc, &markTrackRect))
        drawMarkTrack(dc, dirty, light, dark, accent, text, brushOf(ColorRole::WaveInStretch));
    const RECT loops = loopStripRect();
    if (RectVisible(dc, &loops))
        drawLoopBrackets(dc, dark, accent);
    for (uint16_t i = 1; i <= VOLUME_STEPS; ++i)
        if (const RECT r = volumeStepRect(i); RectVisible(dc, &r))
            drawVolumeStep(i, true, dc, brushOf(ColorRole::UnlitStep), dark);
    for (uint16_t i = 0; i <= 8; ++i)
        if (const RECT r = balanceMarkRect(i); RectVisible(dc, &r))
            drawBalanceMark(i, true, dc, light, dark, text);
    for (uint16_t speed : {50, 100, 200})
        if (const RECT r = speedLampRect(speed); RectVisible(dc, &r))
            drawSpeedLamp(speed, true, dc, accent);
}

} // namespace

LRESULT onPaint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return 0;
    if (!updateTools(dc)) {
        EndPaint(hwnd, &ps);
        return 0;
    }
    RECT c;
    GetClientRect(hwnd, &c);
    if (HDC still = panelPicture(hwnd, dc, c)) {
        const RECT &d = ps.rcPaint;
        BitBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, still, d.left, d.top,
               SRCCOPY);
    } else {
        drawStaticParts(dc, c, nullptr); // on what BeginPaint erased
    }
    drawValues(dc, ps.rcPaint);
    releaseSelections(dc);
    EndPaint(hwnd, &ps);
    return 0;
}

LRESULT onCtlColor(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    auto dc = reinterpret_cast<HDC>(wParam);
    auto child = reinterpret_cast<HWND>(lParam);
    if (!panelBrush || !coloredById(GetDlgCtrlID(child)))
        return DefWindowProc(hwnd, WM_CTLCOLOR, wParam, lParam);
    SetBkColor(dc, panelColor(ColorRole::Face, dc));
    SetTextColor(dc, panelColor(ColorRole::Text, dc));
    // A patterned brush would line up with the panel's own background.
    UnrealizeObject(panelBrush);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    SetBrushOrg(dc, origin.x, origin.y);
    return reinterpret_cast<LRESULT>(panelBrush);
}

LRESULT onSysColorChange(HWND hwnd)
{
    HBRUSH old = SetClassWord(hwnd, GCW_HBRBACKGROUND, GetStockBrush(WHITE_BRUSH));
    if (!old || !DeleteObject(old)) {
        // The white brush stays the background; the old one, if any, is
        // still what the controls are given.
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_NOT_RELEASED);
        flushError(true);
        return 0;
    }
    if (old == panelBrush)
        panelBrush = nullptr;
    // After a failed change the class held the white brush; the brush the
    // controls kept meanwhile may be free by now.
    if (panelBrush && DeleteObject(panelBrush))
        panelBrush = nullptr;
    HBRUSH fresh = CreateSolidBrush(panelColor(ColorRole::Face, nullptr));
    if (!fresh)
        return 0;
    panelBrush = fresh;
    SetClassWord(hwnd, GCW_HBRBACKGROUND, panelBrush);
    InvalidateRect(hwnd, nullptr, TRUE);
    return 0;
}

LRESULT onDrawItem(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    const auto *dis = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
    if (!dis || (dis->itemAction != ODA_DRAWENTIRE && dis->itemAction != ODA_SELECT))
        return 0;
    HDC dc = dis->hDC;
    const RECT &r = dis->rcItem;
    if (!updateTools(dc))
        return 0;
    HBRUSH light = brushOf(ColorRole::Highlight);
    HBRUSH dark = brushOf(ColorRole::Shadow);

    if (panelBrush)
        FillRect(dc, &r, panelBrush);
    SelectObject(dc, penOf(ColorRole::Frame));
    drawButtonBorder(dc, r);
    const bool pressed = (dis->itemState & ODS_SELECTED) != 0;
    if (pressed)
        drawBevel(dc, light, dark, BevelStyle::PressedEdge, 1, 1, r);
    else
        drawBevel(dc, light, dark, BevelStyle::Raised, 2, 1, r);

    // While pressed the glyph moves one pixel right and down.
    const int cx = r.left + (r.right - r.left) / 2 + (pressed ? 1 : 0);
    const int cy = r.top + (r.bottom - r.top) / 2 + (pressed ? 1 : 0);
    SelectObject(dc, GetStockPen(NULL_PEN));
    SelectObject(dc, brushOf(ColorRole::Text));
    drawGlyph(dc, static_cast<int>(wParam), cx, cy);

    releaseSelections(dc);
    nameButton(dis->hwndItem, static_cast<int>(wParam));
    return 0;
}

std::string loopToolTip(HWND, POINT at)
{
    const int slot = loopAtPoint(at);
    return slot < 0 ? std::string() : currentRecentFile().loops[static_cast<size_t>(slot)].name;
}
