// Menus built from a menu resource: QMenus whose actions carry the command
// ids. A chosen item reaches the window that holds the menu as WM_COMMAND;
// opening and closing the menus is WM_ENTERMENULOOP / WM_EXITMENULOOP.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <map>

#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"

namespace {

// Menus open at once; the loop starts with the first and ends with the last.
int openMenus = 0;
std::vector<testing_hooks::TrackedPopup> *popupSink = nullptr;

HMENU rootOf(HMENU menu)
{
    return menu && menu->root ? menu->root : menu;
}

// Where a menu's commands and its menu loop go: the window a popup was
// opened for, else the window that holds the menu.
HWND targetOf(HMENU menu)
{
    HMENU root = rootOf(menu);
    return root->tracking ? root->tracking : root->owner;
}

void watch(QMenu *menu, HMENU owner)
{
    QObject::connect(menu, &QMenu::aboutToShow, menu, [owner] {
        if (openMenus++ == 0 && targetOf(owner))
            SendMessage(targetOf(owner), WM_ENTERMENULOOP, 0, 0);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [owner] {
        if (openMenus > 0 && --openMenus == 0 && targetOf(owner))
            SendMessage(targetOf(owner), WM_EXITMENULOOP, 0, 0);
    });
}

QAction *addCommand(QMenu *menu, HMENU owner, const char *text, UINT id)
{
    QAction *action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    QObject::connect(action, &QAction::triggered, action, [owner, id] {
        // Posted, as the old system did once the menu had closed.
        if (HWND target = targetOf(owner))
            PostMessage(target, rootOf(owner)->system ? WM_SYSCOMMAND : WM_COMMAND, id, 0);
    });
    return action;
}

QAction *addItem(QMenu *menu, HMENU owner, const MenuTemplateItem &item)
{
    if (!item.text)
        return menu->addSeparator();
    return addCommand(menu, owner, item.text, item.id);
}

// Fills menu with the lines from i on that are at depth; returns the index
// of the first line that is not.
size_t fill(QMenu *menu, HMENU owner, const MenuTemplateItem *items, size_t count, size_t i,
            int depth)
{
    while (i < count && items[i].depth == depth) {
        const bool popup = i + 1 < count && items[i + 1].depth > depth && items[i].text;
        if (popup) {
            QMenu *sub = menu->addMenu(QString::fromUtf8(items[i].text));
            watch(sub, owner);
            i = fill(sub, owner, items, count, i + 1, depth + 1);
        } else {
            addItem(menu, owner, items[i]);
            ++i;
        }
    }
    return i;
}

HMENU handleFor(HMENU root, QMenu *popup)
{
    for (HMENU h : root->subMenus)
        if (h->popup == popup)
            return h;
    auto *h = new Menu;
    h->popup = popup;
    h->root = root;
    root->subMenus.push_back(h);
    return h;
}

QAction *findCommand(QMenu *menu, UINT id)
{
    for (QAction *a : menu->actions()) {
        if (a->menu()) {
            if (QAction *found = findCommand(a->menu(), id))
                return found;
        } else if (!a->isSeparator() && a->data().toUInt() == id) {
            return a;
        }
    }
    return nullptr;
}

// The window menus, one per main window that asked for one.
std::map<HWND, HMENU> windowMenus;
QPointer<QSystemTrayIcon> trayIcon;

// Where the desktop has a tray, the window menu is also the tray icon's
// menu: with the menu bar hidden, the mouse still reaches it.
void offerInTray(HWND hwnd, HMENU menu)
{
    if (trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return;
    trayIcon =
        new QSystemTrayIcon(w->widget->style()->standardIcon(QStyle::SP_MediaPlay), w->widget);
    trayIcon->setContextMenu(menu->popup);
    trayIcon->setToolTip(w->widget->windowTitle());
    QObject::connect(w->widget, &QWidget::windowTitleChanged, trayIcon.data(),
                     &QSystemTrayIcon::setToolTip);
    QObject::connect(trayIcon.data(), &QSystemTrayIcon::activated, w->widget,
                     [hwnd](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && liveWindow(hwnd)) {
                             ShowWindow(hwnd, SW_RESTORE);
                             BringWindowToTop(hwnd);
                         }
                     });
    trayIcon->show();
}

} // namespace

namespace testing_hooks {
void interceptPopupMenus(std::vector<TrackedPopup> *sink)
{
    popupSink = sink;
}
} // namespace testing_hooks

HMENU CreateMenuFromTemplate(const MenuTemplateItem *items, size_t count)
{
    if (!items)
        return nullptr;
    auto *menu = new Menu;
    size_t i = 0;
    while (i < count) {
        if (items[i].depth != 0 || !items[i].text) {
            ++i;
            continue;
        }
        auto *popup = new QMenu(QString::fromUtf8(items[i].text));
        watch(popup, menu);
        menu->popups.push_back(popup);
        i = fill(popup, menu, items, count, i + 1, 1);
    }
    return menu;
}

void attachMenuBar(Window *w, HMENU menu)
{
    if (w->menu == menu)
        return;
    if (w->menuBar) {
        w->menuBar->clear();
        w->menuBar->hide();
    }
    if (w->menu)
        w->menu->owner = nullptr;
    w->menu = menu;
    if (menu) {
        if (!w->menuBar)
            w->menuBar = new QMenuBar(w->widget);
        for (QMenu *popup : menu->popups)
            w->menuBar->addMenu(popup);
        menu->owner = w;
        w->menuBar->show();
    }
    layoutMainWindow(w);
}

BOOL SetMenu(HWND hwnd, HMENU menu)
{
    Window *w = liveWindow(hwnd);
    if (!w || w->kind != WindowKind::Main)
        return FALSE;
    const bool changed = w->menu != menu;
    attachMenuBar(w, menu);
    // The client area has changed inside the same frame; as with a frame
    // change, the window hears of it so it can keep its client height.
    if (changed)
        reportWindowPos(hwnd, true);
    return TRUE;
}

HMENU GetMenu(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w ? w->menu : nullptr;
}

BOOL DestroyMenu(HMENU menu)
{
    if (!menu)
        return FALSE;
    if (menu->root || menu->system)
        return FALSE; // freed with the menu it came from, or with its window
    if (Window *w = liveWindow(menu->owner); w && w->menu == menu)
        attachMenuBar(w, nullptr);
    for (HMENU sub : menu->subMenus)
        delete sub;
    for (QMenu *popup : menu->popups)
        delete popup;
    delete menu;
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    if (!menu || position < 0)
        return nullptr;
    HMENU root = rootOf(menu);
    if (!menu->popup) {
        if (static_cast<size_t>(position) >= menu->popups.size())
            return nullptr;
        return handleFor(root, menu->popups[position]);
    }
    const QList<QAction *> actions = menu->popup->actions();
    if (position >= actions.size() || !actions[position]->menu())
        return nullptr;
    return handleFor(root, actions[position]->menu());
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char *text)
{
    if (!menu || !menu->popup)
        return FALSE;
    if (flags & MF_SEPARATOR) {
        menu->popup->addSeparator();
        return TRUE;
    }
    QAction *action = addCommand(menu->popup, menu, text ? text : "", id);
    // Only an item that has been checked shows a box for its state.
    if (flags & MF_CHECKED) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    if (menu->system)
        if (HWND owner = menu->owner)
            offerInTray(owner, menu);
    return TRUE;
}

int CheckMenuItem(HMENU menu, UINT id, UINT flags)
{
    if (!menu)
        return -1;
    QAction *action = nullptr;
    if (menu->popup)
        action = findCommand(menu->popup, id);
    for (size_t i = 0; !action && i < menu->popups.size(); ++i)
        action = findCommand(menu->popups[i], id);
    if (!action)
        return -1;
    const int previous = action->isChecked() ? static_cast<int>(MF_CHECKED) : 0;
    action->setCheckable(true);
    action->setChecked((flags & MF_CHECKED) != 0);
    return previous;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner)
{
    if (!menu || !menu->popup || !liveWindow(owner))
        return FALSE;
    if (popupSink) {
        popupSink->push_back({menu, menu->popup->title().toStdString(), POINT{x, y}, owner});
        return TRUE;
    }
    if (sessionEnding())
        return FALSE;
    HMENU root = rootOf(menu);
    const HWND previous = root->tracking;
    root->tracking = owner;
    QPoint at(x, y);
    if (flags & TPM_CENTERALIGN)
        at.rx() -= menu->popup->sizeHint().width() / 2;
    menu->popup->exec(at);
    root->tracking = previous;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT *point)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->client || !point)
        return FALSE;
    const QPoint p = w->client->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    Window *w = liveWindow(hwnd);
    if (!w || w->kind != WindowKind::Main)
        return nullptr;
    auto found = windowMenus.find(hwnd);
    if (revert) {
        if (found != windowMenus.end())
            found->second->popup->clear();
        return nullptr;
    }
    if (found != windowMenus.end())
        return found->second;
    auto *menu = new Menu;
    menu->system = true;
    menu->owner = hwnd;
    menu->popup = new QMenu("Window", w->widget);
    watch(menu->popup, menu);
    windowMenus[hwnd] = menu;
    return menu;
}

bool openWindowMenu(HWND hwnd)
{
    auto found = windowMenus.find(hwnd);
    if (found == windowMenus.end() || found->second->popup->isEmpty())
        return false;
    POINT at{0, 0};
    ClientToScreen(hwnd, &at);
    TrackPopupMenu(found->second, TPM_LEFTBUTTON, at.x, at.y, hwnd);
    return true;
}

void destroyWindowMenu(HWND hwnd)
{
    auto found = windowMenus.find(hwnd);
    if (found == windowMenus.end())
        return;
    // The popup is a child of the window's widget and goes with it.
    delete found->second;
    windowMenus.erase(found);
}
