// The panel's colours that are chosen rather than taken as they are: each
// starts from a colour of the desktop's palette and is moved only as far as
// it must to stand out from what it is drawn on, so that the panel reads in
// a light palette and a dark one alike.
#pragma once

#include "platform/win/gdi.h"

// How far apart two colours are to the eye: from 1 (the same lightness) to
// 21 (black on white), by the relative luminance of sRGB.
double contrastRatio(COLORREF a, COLORREF b);
// color itself when it stands at least ratio : 1 against background; else
// color mixed towards toward just far enough, or toward itself when even
// that is not enough.
COLORREF withContrast(COLORREF color, COLORREF background, double ratio, COLORREF toward);
// color moved towards white when it is the lighter of the two, else
// towards black (the other way when that end is not far enough), until it
// stands at least ratio : 1 against background.
COLORREF standingOut(COLORREF color, COLORREF background, double ratio);

// The From..Thru stretch and the lit speed lamps, on the face: the
// palette's selection colour at 3 : 1 or more against the face (mixed
// towards the text colour where it is too near), as the device shows it;
// the text colour where that would be the face itself.
COLORREF accentColor(HDC dc);
// The waveform inside the stretch: halfway from the accent to the
// highlight, moved to stand 3 : 1 against the accent.
COLORREF waveInStretchColor(HDC dc);
// An unlit volume step: the highlight, moved to stand 1.5 : 1 against the
// face, so the meter's empty part still shows its steps.
COLORREF unlitVolumeStepColor(HDC dc);
