// Painting of the panel: its colours and background brush, the one bevel
// routine that draws every 3-D edge, the painted labels, frames and
// indicators, the colours of the standard controls and the owner-drawn
// Rewind, Play and Stop buttons.
#pragma once

#include <cstdint>

#include "platform/win/gdi.h"

// WaveInStretch is the waveform inside the stretch: halfway from the Accent
// to the Highlight colour, brighter than the waveform outside it (Shadow).
// UnlitStep is a volume step above the volume (ui/colors.h).
enum class ColorRole { Face = 1, Text, Highlight, Shadow, Accent, Frame, WaveInStretch, UnlitStep };
enum class BevelStyle { Raised = 0, Sunken, Etched, PressedEdge };

// A solid brush of the Face colour: the main window's class background,
// what the labels and buttons are coloured with, what the owner-drawn
// buttons erase with. Null before createPanelBrush and after
// deletePanelBrush.
extern HBRUSH panelBrush;

// The platform colour of a role; the context only matters for the chosen
// colours (Accent and the two after Frame), which the device may show only
// approximately. Accent falls back to Text where it would be the Face colour
// and the stretch would not show.
COLORREF panelColor(ColorRole role, HDC dc);
void createPanelBrush();
// False when the brush could not be deleted (it stays then). Frees the
// brushes, pens and picture the painting keeps too.
bool deletePanelBrush();

// A 3-D edge of width pixels on rect shrunk by inset on every side (grown
// by a negative inset). Leaves the null pen and the last brush selected.
void drawBevel(HDC dc, HBRUSH lightBrush, HBRUSH darkBrush, BevelStyle style, int width, int inset,
               const RECT &rect);

// The x of a time on the mark strip, rounded down or up to a whole pixel.
int markToX(uint32_t ms, uint32_t length, bool roundUp);
// The band under the mark strip, above the seek bar, where the open file's
// loops are drawn as brackets.
RECT loopStripRect();
// The loop slot whose bracket is under a client point, or -1.
int loopAtPoint(POINT at);
// The main window's tooltip: the name of the loop whose bracket is under a
// client point, "" elsewhere.
std::string loopToolTip(HWND hwnd, POINT at);

// The waveform under the marks, drawn for a file whose envelope has begun
// to arrive: each column the lowest and highest sample of the slices it
// covers, scaled to the loudest peak so far; on it a one-pixel line at the
// position. Neither is drawn for media without a waveform (MIDI, CD).
bool stripShowsWaveform();
// The one column of the strip the position line takes.
RECT positionLineRect(uint32_t ms, uint32_t length);
// After UM_WAVEFORM brought slices from doneBefore on: invalidates the
// columns they fall in, or the whole strip when the scale changed with them
// or the waveform is gone.
void showWaveformProgress(uint32_t doneBefore);

// With paint false these only invalidate what the value shows (for a
// change, called with the old and the new value) and ignore the rest; with
// paint true they draw into dc.
void drawVolumeStep(uint16_t step, bool paint = false, HDC dc = nullptr,
                    HBRUSH lightBrush = nullptr, HBRUSH darkBrush = nullptr);
void drawBalanceMark(uint16_t index, bool paint = false, HDC dc = nullptr,
                     HBRUSH lightBrush = nullptr, HBRUSH darkBrush = nullptr,
                     HBRUSH textBrush = nullptr);
// A lamp's sunken edge is drawn with the panel's unchanging parts; this
// paints only the lit lamp.
void drawSpeedLamp(uint16_t speed, bool paint = false, HDC dc = nullptr,
                   HBRUSH accentBrush = nullptr);

// The main window's painting messages.
LRESULT onPaint(HWND hwnd);
LRESULT onCtlColor(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT onSysColorChange(HWND hwnd);
LRESULT onDrawItem(HWND hwnd, WPARAM wParam, LPARAM lParam);
