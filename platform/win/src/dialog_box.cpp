// Dialog boxes built from their resource tables: a modal Qt dialog whose
// controls are windows with ids, so that the program's dialog procedure
// reads and writes them by id, and whose modal loop keeps the program's
// queue flowing (loop.cpp pumps inside every nested Qt loop).
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"

namespace {

testing_hooks::DialogShownHook shownHook;

// A dialog between its creation and the return of DialogBox.
struct RunningDialog {
    HWND hwnd = nullptr;
    DLGPROC proc = nullptr;
    bool ended = false;
    bool looping = false;
    int result = 0;
    // What Enter sends: the default push button, else IDOK.
    int defaultId = IDOK;
};
// Innermost last: a dialog may open another.
std::vector<RunningDialog *> running;

RunningDialog *runningDialog(HWND hwnd)
{
    for (RunningDialog *d : running)
        if (d->hwnd == hwnd)
            return d;
    return nullptr;
}

void sendCommand(HWND dialog, int id, HWND control)
{
    SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)),
                reinterpret_cast<LPARAM>(control));
}

struct DialogWidget : QDialog {
    HWND hwnd;
    DialogWidget(HWND h, QWidget *parent) : QDialog(parent), hwnd(h) {}

  protected:
    // Escape and the window's close go to the procedure as IDCANCEL; only
    // EndDialog ends the dialog.
    void reject() override { sendCommand(hwnd, IDCANCEL, GetDlgItem(hwnd, IDCANCEL)); }

    void keyPressEvent(QKeyEvent *e) override
    {
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods =
            e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (!enter || mods != Qt::NoModifier) {
            QDialog::keyPressEvent(e);
            return;
        }
        e->accept();
        // A push button with the focus is the one Enter presses.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget());
            button && button->window() == this) {
            if (button->isEnabled())
                button->click();
            return;
        }
        RunningDialog *d = runningDialog(hwnd);
        if (!d)
            return;
        HWND target = GetDlgItem(hwnd, d->defaultId);
        if (target && !IsWindowEnabled(target))
            return;
        sendCommand(hwnd, d->defaultId, target);
    }
};

// The procedure's replies, and what a dialog does when it does not answer.
LRESULT dialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    RunningDialog *d = runningDialog(hwnd);
    if (!d)
        return 0;
    const BOOL handled = d->proc ? d->proc(hwnd, message, wParam, lParam) : FALSE;
    if (message == WM_CLOSE && !handled)
        sendCommand(hwnd, IDCANCEL, GetDlgItem(hwnd, IDCANCEL));
    // Destroyed with its owner: the loop has nothing left to run for.
    if (message == WM_DESTROY && !d->ended) {
        d->ended = true;
        if (Window *w = liveWindow(hwnd); w && w->widget && d->looping)
            static_cast<QDialog *>(w->widget.data())->done(QDialog::Rejected);
    }
    return handled;
}

// Dialog units: a quarter of the dialog font's average character width, an
// eighth of its height. Each edge is converted on its own and rounded, so
// neighbouring controls meet as the table has them.
struct BaseUnits {
    int x = 1;
    int y = 1;
    static int scale(int units, int base, int parts) { return (units * base + parts / 2) / parts; }
    QRect rect(int left, int top, int width, int height) const
    {
        const int l = scale(left, x, 4);
        const int t = scale(top, y, 8);
        return QRect(l, t, scale(left + width, x, 4) - l, scale(top + height, y, 8) - t);
    }
};

BaseUnits dialogBaseUnits()
{
    BaseUnits units;
    const QFont *font = qtFontOf(GetStockObject(SYSTEM_FONT));
    if (!font)
        return units;
    // The average over the letters, as dialog layouts were measured.
    const QFontMetrics fm(*font);
    units.x = averageLetterWidth(fm);
    units.y = std::max(1, fm.height());
    return units;
}

// The static's icon resource at the system's icon size; a program without
// that resource still shows an icon where the layout has room for one.
QPixmap iconPixmap(int resourceId, QStyle *style)
{
    const int size = GetSystemMetrics(SM_CXICON);
    QIcon icon = loadIconResource(resourceId);
    if (icon.isNull())
        icon = style->standardIcon(QStyle::SP_MediaPlay);
    return icon.pixmap(size, size);
}

QWidget *makeControl(HWND item, const DialogItemTemplate &t, QWidget *parent)
{
    const QString text = QString::fromUtf8(t.text ? t.text : "");
    const DWORD type = t.style & 0x0F;
    QWidget *widget = nullptr;
    if (strcasecmp(t.className, "button") == 0) {
        item->kind = WindowKind::PushButton;
        auto *button = new QPushButton(text, parent);
        // Enter is the dialog's: a default button is only drawn as one.
        button->setAutoDefault(false);
        button->setDefault(type == BS_DEFPUSHBUTTON);
        QObject::connect(button, &QAbstractButton::clicked, button, [item] {
            if (Window *w = liveWindow(item))
                sendCommand(w->parent, w->id, item);
        });
        widget = button;
    } else if (strcasecmp(t.className, "edit") == 0) {
        item->kind = WindowKind::Edit;
        auto *edit = new QLineEdit(text, parent);
        edit->setFrame(true);
        widget = edit;
    } else if (strcasecmp(t.className, "static") == 0) {
        item->kind = WindowKind::Static;
        auto *label = new QLabel(parent);
        if (type == SS_ICON) {
            label->setPixmap(iconPixmap(t.icon, parent->style()));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            label->setAlignment((type == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                                Qt::AlignTop);
        }
        widget = label;
    } else {
        return nullptr;
    }
    if (item->kind != WindowKind::Static)
        widget->setFocusPolicy((t.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    return widget;
}

// The first control that the Tab key reaches.
HWND firstTabStop(HWND dialog)
{
    Window *d = liveWindow(dialog);
    if (!d)
        return nullptr;
    for (HWND child : d->children)
        if (Window *c = liveWindow(child); c && c->widget && (c->style & WS_TABSTOP) &&
                                           c->widget->isEnabled() && !c->widget->isHidden())
            return child;
    return nullptr;
}

// Where the dialog goes: from the owner's client area, kept on its screen.
QPoint dialogPlace(const DialogTemplate &t, const BaseUnits &units, QWidget *ownerClient,
                   QSize size)
{
    const QRect r = units.rect(t.x, t.y, t.cx, t.cy);
    QPoint at = ownerClient ? ownerClient->mapToGlobal(r.topLeft()) : r.topLeft();
    const QScreen *screen = ownerClient ? ownerClient->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect avail = screen->availableGeometry();
        at.setX(
            std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
        at.setY(
            std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height())));
    }
    return at;
}

void runShownHook(HWND hwnd)
{
    if (!runningDialog(hwnd) || !shownHook)
        return;
    const testing_hooks::DialogShownHook hook = shownHook;
    hook(hwnd);
    // Still open (not ended, nor closed by a session end meanwhile).
    const auto open = [hwnd] {
        const RunningDialog *d = runningDialog(hwnd);
        const Window *w = liveWindow(hwnd);
        return d && !d->ended && w && w->widget && w->widget->isVisible();
    };
    if (open())
        sendCommand(hwnd, IDCANCEL, GetDlgItem(hwnd, IDCANCEL));
    if (open())
        EndDialog(hwnd, -1);
}

} // namespace

namespace testing_hooks {
void onDialogShown(DialogShownHook hook)
{
    shownHook = std::move(hook);
}
} // namespace testing_hooks

int DialogBoxIndirect(const DialogTemplate &t, HWND owner, DLGPROC proc)
{
    // Nobody is left to answer it.
    if (!QApplication::instance() || sessionEnding() || !proc)
        return -1;
    Window *ownerWindow = liveWindow(owner);
    QWidget *ownerWidget =
        ownerWindow && ownerWindow->widget ? ownerWindow->widget->window() : nullptr;
    QWidget *ownerClient = ownerWindow ? ownerWindow->client.data() : nullptr;

    HFONT font = GetStockObject(SYSTEM_FONT);
    const BaseUnits units = dialogBaseUnits();

    auto *dialog = new Window;
    dialog->kind = WindowKind::Dialog;
    dialog->className = "dialog";
    dialog->proc = dialogWindowProc;
    dialog->parent = ownerWindow;
    dialog->style = t.style;
    auto *widget = new DialogWidget(dialog, ownerWidget);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    widget->setWindowFlags(flags);
    widget->setWindowModality(Qt::ApplicationModal);
    widget->setWindowTitle(QString::fromUtf8(t.caption ? t.caption : ""));
    if (const QFont *f = qtFontOf(font))
        widget->setFont(*f);
    dialog->widget = widget;
    dialog->client = widget;
    adoptWindow(dialog);
    // Owned windows go with their owner.
    if (ownerWindow)
        ownerWindow->children.push_back(dialog);

    RunningDialog state;
    state.hwnd = dialog;
    state.proc = proc;
    running.push_back(&state);

    for (size_t i = 0; i < t.count; ++i) {
        const DialogItemTemplate &it = t.items[i];
        if (!it.className)
            continue;
        auto *item = new Window;
        item->className = it.className;
        item->parent = dialog;
        item->id = it.id;
        item->style = it.style;
        item->proc = controlDefaultProc;
        QWidget *control = makeControl(item, it, widget);
        if (!control) {
            delete item;
            continue;
        }
        QRect place = units.rect(it.x, it.y, it.cx, it.cy);
        // An icon takes the icon's size, whatever the table says.
        if (!strcasecmp(it.className, "static") && (it.style & 0x0F) == SS_ICON)
            place.setSize(QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
        control->setGeometry(place);
        item->widget = control;
        item->client = control;
        adoptWindow(item);
        dialog->children.push_back(item);
        if (item->kind == WindowKind::PushButton && (it.style & 0x0F) == BS_DEFPUSHBUTTON)
            state.defaultId = it.id;
    }

    const QRect client = units.rect(t.x, t.y, t.cx, t.cy);
    widget->setFixedSize(client.size());
    widget->move(dialogPlace(t, units, ownerClient, client.size()));

    HWND focus = firstTabStop(dialog);
    const BOOL setFocus =
        SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), 0) != FALSE;
    if (!state.ended && liveWindow(dialog)) {
        widget->show();
        // Typing goes to the dialog that the user has to answer.
        widget->activateWindow();
        if (setFocus && (focus = firstTabStop(dialog)) != nullptr) {
            SetFocus(focus);
            // Typing replaces what the field holds, as the user expects.
            if (auto *edit = qobject_cast<QLineEdit *>(focus->widget.data()))
                edit->selectAll();
        }
        if (shownHook)
            QTimer::singleShot(0, widget, [dialog] { runShownHook(dialog); });
        state.looping = true;
        widget->exec();
        state.looping = false;
    }

    std::erase(running, &state);
    const QPointer<QWidget> left = widget;
    if (!DestroyWindow(dialog) && left)
        // The owner took it down already; its widget is left to us.
        left->deleteLater();
    return state.ended ? state.result : 0;
}

DWORD GetDialogBaseUnits()
{
    const BaseUnits units = dialogBaseUnits();
    return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(units.x), static_cast<WORD>(units.y)));
}

BOOL EndDialog(HWND hwnd, int result)
{
    RunningDialog *d = runningDialog(hwnd);
    if (!d)
        return FALSE;
    if (!d->ended) {
        d->ended = true;
        d->result = result;
    }
    if (Window *w = liveWindow(hwnd); w && w->widget && d->looping)
        static_cast<QDialog *>(w->widget.data())->done(result);
    return TRUE;
}

BOOL SetDlgItemText(HWND dialog, int id, std::string_view text)
{
    return SetWindowText(GetDlgItem(dialog, id), text);
}

std::string GetDlgItemText(HWND dialog, int id)
{
    return GetWindowText(GetDlgItem(dialog, id));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    const std::string text =
        isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(value);
    return SetDlgItemText(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned)
{
    if (translated)
        *translated = FALSE;
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return 0;
    const std::string text = GetWindowText(item);
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (isSigned && i < n && text[i] == '-') {
        negative = true;
        ++i;
    }
    const uint32_t limit = isSigned ? (negative ? 32768u : 32767u) : 65535u;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > limit)
            return 0;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (digits == 0 || i != n)
        return 0;
    if (translated)
        *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : value;
}
