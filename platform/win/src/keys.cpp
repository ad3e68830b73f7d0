// Keys: Qt's key presses as key messages, offered to the main window's
// accelerators before its widgets see them.
#include <QApplication>
#include <QKeyEvent>

#include "platform/win/src/qt_window.h"
#include "platform/win/vk.h"

namespace {

// An event filter turns a key press into a WM_KEYDOWN or WM_SYSKEYDOWN record and compares it with
// one accelerator table. A match goes straight to the window procedure as WM_COMMAND, and the
// widget never gets the key; the record itself is not queued. keyWindow and keyTable hold the one
// registration in force, so a later call of routeKeysThroughAccelerators replaces the earlier one.
// While either is null the filter lets every event pass.
HWND keyWindow = nullptr;
HACCEL keyTable = nullptr;

// Letters, digits and function keys are mapped by their offset in a contiguous range: F5 gives
// 0x70 + 4 = 0x74. Zero means there is no code, and keyMessageOf then refuses the key.
uint32_t virtualKeyOf(const QKeyEvent *e)
{
    const int key = e->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<uint32_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<uint32_t>(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Clear:
        return VK_CLEAR;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Tab:
        return 0x09;
    // Most keyboards have one play key that toggles.
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaTogglePlayPause:
        return VK_MEDIA_PLAY_PAUSE;
    case Qt::Key_MediaStop:
        return VK_MEDIA_STOP;
    default:
        return 0;
    }
}

// Alt+Space is where Windows users look for the window menu, and the Menu
// key where Linux users do; a window manager may keep Alt+Space for its own.
bool opensWindowMenu(const QKeyEvent *e)
{
    // Only these three modifiers are compared, so the keypad flag or Meta does not prevent a
    // match.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    return (e->key() == Qt::Key_Space && mods == Qt::AltModifier) ||
           (e->key() == Qt::Key_Menu && mods == Qt::NoModifier);
}

// Offers the key presses of the main window's widgets to the accelerators.
struct KeyRouter : QObject {
    bool eventFilter(QObject *target, QEvent *e) override
    {
        // The filter sees events for objects of every kind. isWidgetType makes the cast to QWidget
        // below valid, and skips the QWindow that gets the same key press before the widget does.
        if (e->type() != QEvent::KeyPress || !keyWindow || !keyTable || !target->isWidgetType())
            return false;
        // An open dialog or popup keeps its keys, so no command runs behind it.
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return false;
        Window *main = liveWindow(keyWindow);
        auto *widget = static_cast<QWidget *>(target);
        if (!main || !main->widget || widget->window() != main->widget)
            return false;
        auto *key = static_cast<QKeyEvent *>(e);
        if (opensWindowMenu(key)) {
            // Opened once this key press is over, not inside its delivery.
            const HWND hwnd = keyWindow;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [hwnd] { openWindowMenu(hwnd); },
                Qt::QueuedConnection);
            return true;
        }
        // The focus window only fills in msg.hwnd; the command goes to keyWindow whichever control
        // has the focus.
        HWND focus = windowOfWidget(widget);
        MSG msg;
        if (!keyMessageOf(key, focus ? focus : keyWindow, &msg))
            return false;
        return TranslateAccelerator(keyWindow, keyTable, &msg) != FALSE;
    }
};

} // namespace

bool keyMessageOf(const QKeyEvent *event, HWND target, MSG *msg)
{
    // On false, *msg is left as it was.
    const uint32_t vk = virtualKeyOf(event);
    if (vk == 0)
        return false;
    const Qt::KeyboardModifiers m = event->modifiers();
    uint32_t mods = 0;
    if (m & Qt::ShiftModifier)
        mods |= KEYMOD_SHIFT;
    if (m & Qt::ControlModifier)
        mods |= KEYMOD_CONTROL;
    if (m & Qt::AltModifier)
        mods |= KEYMOD_ALT;
    *msg = MSG{target, (mods & KEYMOD_ALT) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk,
               static_cast<LPARAM>(mods), GetTickCount()};
    return true;
}

void routeKeysThroughAccelerators(HWND window, HACCEL table)
{
    keyWindow = window;
    // Without a window the table is dropped too, which switches the routing off.
    keyTable = window ? table : nullptr;
    installKeyRouting();
}

void installKeyRouting()
{
    static KeyRouter *router = nullptr;
    // Without an application object nothing is created, so a later call can still install the
    // filter.
    if (router || !QCoreApplication::instance())
        return;
    router = new KeyRouter;
    QCoreApplication::instance()->installEventFilter(router);
}

BOOL TranslateAccelerator(HWND hwnd, HACCEL table, const MSG *msg)
{
    if (!table || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    // lParam carries the modifier bits that keyMessageOf put there. They must equal the entry's
    // exactly: Ctrl+Shift+S does not trigger an entry for Ctrl+S.
    const uint32_t mods =
        static_cast<uint32_t>(msg->lParam) & (KEYMOD_SHIFT | KEYMOD_CONTROL | KEYMOD_ALT);
    for (size_t i = 0; i < table->count; ++i) {
        const AcceleratorEntry &e = table->entries[i];
        if (e.key == msg->wParam && e.modifiers == mods) {
            // The first matching entry wins. The procedure has run to its end before TRUE is
            // returned, and its result is not looked at.
            SendMessage(hwnd, WM_COMMAND, e.command, MAKELPARAM(0, 1));
            return TRUE;
        }
    }
    return FALSE;
}
