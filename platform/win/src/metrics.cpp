// Cursors, the system's measures and the program's own file.
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <string>

#include <unistd.h>

#include "platform/core/executable.h"
#include "platform/win/src/qt_window.h"

namespace {

int menuBarHeight()
{
    // One row: a bar that wraps is taller, which the window's height lock
    // corrects as it does for a hidden bar.
    if (Window *w = liveWindow(currentMainWindow()))
        if (const std::vector<QMenuBar *> rows = menuRowsInUse(w); !rows.empty())
            return rows.front()->height();
    QMenuBar probe;
    probe.addMenu("&File");
    return probe.sizeHint().height();
}

QMargins mainFrameMargins()
{
    Window *w = liveWindow(currentMainWindow());
    QWidget *top = w ? w->widget.data() : nullptr;
    if (!top)
        return {};
    // Both rectangles have inclusive right and bottom edges, so the plain differences are the
    // margins: a frame starting at x = 100 around content at 104 gives a left margin of 4.
    const QRect f = top->frameGeometry();
    const QRect g = top->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

} // namespace

Cursor SetCursor(Cursor cursor)
{
    static Cursor current = Cursor::Arrow;
    const Cursor previous = current;
    // Qt stacks override cursors, so a repeated Wait must not push a second one that a single
    // restore would leave in place.
    if (cursor != current) {
        if (cursor == Cursor::Wait)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        current = cursor;
    }
    return previous;
}

int ShowCursor(BOOL show)
{
    static int count = 0;
    // The count starts at 0: a first hide returns -1, and the show that follows returns 0.
    count += show ? 1 : -1;
    return count;
}

int GetSystemMetrics(int index)
{
    QStyle *style = QApplication::style();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int scrollExtent = style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    // The frame is the window manager's; its real measures make the client
    // area come out exactly as the window is sized for it.
    const QMargins frame = mainFrameMargins();
    switch (index) {
    case SM_CXSCREEN:
        return screen ? screen->geometry().width() : 0;
    case SM_CYSCREEN:
        return screen ? screen->geometry().height() : 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
        return scrollExtent;
    case SM_CXHTHUMB:
        // The thumb of a bar without a page size has the style's least length.
        if (const int least = style ? style->pixelMetric(QStyle::PM_ScrollBarSliderMin) : 0;
            least > 0)
            return least;
        return scrollExtent;
    case SM_CXBORDER:
        return frame.left();
    case SM_CYBORDER:
        return frame.bottom();
    case SM_CYCAPTION:
        // The top margin includes a border as thick as the bottom one: 30 above and 4 below leave
        // a caption of 26. A frame thicker below than above gives 0.
        return std::max(0, frame.top() - frame.bottom());
    case SM_CXICON:
    case SM_CYICON:
        return style ? style->pixelMetric(QStyle::PM_LargeIconSize) : 32;
    case SM_CYMENU:
        return menuBarHeight();
    default:
        return 0;
    }
}

std::string GetModuleFileName()
{
    return executablePath();
}
