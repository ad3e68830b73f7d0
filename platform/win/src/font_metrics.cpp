/*
 * Fills a TEXTMETRIC from the application's default font; negative leading is reported as 0, and a
 * null pointer gives FALSE.
 */
#include <QApplication>
#include <QFontMetrics>

#include "platform/win/win.h"

BOOL GetPanelFontMetrics(TEXTMETRIC *tm)
{
    if (!tm)
        return FALSE;
    const QFontMetrics fm(QApplication::font());
    tm->tmHeight = fm.height();
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmExternalLeading = fm.leading() > 0 ? fm.leading() : 0;
    return TRUE;
}
