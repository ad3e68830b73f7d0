// Window state that needs no Qt event of its own: enabled state, text,
// repainting, the window procedure and dropped files.
#include <QWidget>

#include "platform/core/testing.h"
#include "platform/core/text.h"
#include "platform/win/src/qt_window.h"

namespace {
// Carries out window calls on the Qt widgets behind the handles. Calls that need a window's record
// get it from liveWindow and give up with FALSE, 0 or an empty string when it is null. Qt keeps
// the enabled state and the text, while the record keeps the window procedure and the drop flag.
// The pointer here is shared by recordInvalidations, which sets it, and InvalidateRect, which
// appends to it.
std::vector<testing_hooks::Invalidation> *invalidationSink = nullptr;
} // namespace

namespace testing_hooks {
// The vector is borrowed, so it must outlive the recording; passing null ends it.
void recordInvalidations(std::vector<Invalidation> *sink)
{
    invalidationSink = sink;
}
} // namespace testing_hooks

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return FALSE;
    // Read before setEnabled, because the result reports the state before the call. Qt also counts
    // a widget as disabled while its parent is.
    const BOOL wasDisabled = w->widget->isEnabled() ? FALSE : TRUE;
    w->widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w && w->widget && w->widget->isEnabled() ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->client)
        return FALSE;
    // A null rect is logged as an empty RECT with the flag set, so readers must test the flag
    // first.
    if (invalidationSink)
        invalidationSink->push_back({hwnd, rect ? *rect : RECT{}, rect == nullptr});
    // RECT holds edges and QRect a size: left 10 and right 30 give width 20.
    if (rect)
        w->client->update(
            QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        w->client->update();
    return TRUE;
}

BOOL SetWindowText(HWND hwnd, std::string_view text)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return FALSE;
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (w->kind == WindowKind::Main)
        w->widget->setWindowTitle(t);
    else if (setStaticText(w->widget, t))
        return TRUE;
    else if (w->widget->property("text").toString() != t)
        // The same text again would still repaint the control.
        w->widget->setProperty("text", t);
    return TRUE;
}

std::string GetWindowText(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return {};
    QString t;
    // Reads from the same three places, in the same order, as SetWindowText writes to.
    if (w->kind == WindowKind::Main)
        t = w->widget->windowTitle();
    else if (!readStaticText(w->widget, &t))
        t = w->widget->property("text").toString();
    return t.toStdString();
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

intptr_t GetWindowLong(HWND hwnd, int index)
{
    Window *w = liveWindow(hwnd);
    if (!w || index != GWL_WNDPROC)
        return 0;
    return reinterpret_cast<intptr_t>(w->proc);
}

intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value)
{
    Window *w = liveWindow(hwnd);
    if (!w || index != GWL_WNDPROC || value == 0)
        return 0;
    // Taken before the overwrite, so that a replacement procedure can pass messages on through
    // CallWindowProc.
    const intptr_t previous = reinterpret_cast<intptr_t>(w->proc);
    w->proc = reinterpret_cast<WNDPROC>(value);
    return previous;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    if (Window *w = liveWindow(hwnd); w && w->widget) {
        w->acceptsDrops = accept != FALSE;
        w->widget->setAcceptDrops(w->acceptsDrops);
    }
}

UINT DragQueryFile(HDROP drop, UINT index, char *buffer, UINT size)
{
    if (!drop)
        return 0;
    // Must precede the range check, which would otherwise answer 0 for this index.
    if (index == 0xFFFFFFFF)
        return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size())
        return 0;
    const std::string &name = drop->files[index];
    // One byte is kept for the terminator, so size 1 yields an empty string.
    if (buffer && size > 0) {
        // Never leave half a character behind.
        const size_t n = utf8PrefixLength(name, size - 1);
        name.copy(buffer, n);
        buffer[n] = '\0';
    }
    // The full length even after a cut: a result of size or more means the name did not fit.
    return static_cast<UINT>(name.size());
}

void DragFinish(HDROP drop)
{
    delete drop;
}
