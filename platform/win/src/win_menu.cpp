// Menus built from a menu resource: QMenus whose actions carry the command
// ids. A chosen item reaches the window that holds the menu as WM_COMMAND;
// opening and closing the menus is WM_ENTERMENULOOP / WM_EXITMENULOOP.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/core/testing.h"
#include "platform/core/text.h"
#include "platform/win/src/qt_window.h"

namespace {

// Menus open at once; the loop starts with the first and ends with the last.
int openMenus = 0;
std::vector<testing_hooks::TrackedPopup> *popupSink = nullptr;

HMENU rootOf(HMENU menu)
{
    return menu && menu->root ? menu->root : menu;
}

// The menu whose items a handle names: its popup, or the bar of a resource;
// null for a handle whose popup was deleted.
QMenu *itemsOf(HMENU menu)
{
    if (!menu)
        return nullptr;
    return menu->popup ? menu->popup : menu->bar;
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

// The state flags a new or modified item takes.
void applyState(QAction *action, UINT flags)
{
    action->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    // Only an item that has been checked shows a box for its state.
    if (flags & MF_CHECKED)
        action->setCheckable(true);
    action->setChecked((flags & MF_CHECKED) != 0);
}

QAction *addCommand(QMenu *menu, HMENU owner, const char *text, UINT id, UINT flags)
{
    QAction *action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    applyState(action, flags);
    HMENU root = rootOf(owner);
    QObject::connect(action, &QAction::triggered, action, [root, action] {
        // Posted, as the old system did once the menu had closed. The id is
        // read now: ModifyMenu may have given the item another.
        if (HWND target = targetOf(root))
            PostMessage(target, root->system ? WM_SYSCOMMAND : WM_COMMAND, action->data().toUInt(),
                        0);
    });
    return action;
}

QAction *addItem(QMenu *menu, HMENU owner, const MenuTemplateItem &item)
{
    if (!item.text)
        return menu->addSeparator();
    return addCommand(menu, owner, item.text, item.id, item.flags);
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

// A command item by id, in menu or in a popup inside it.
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

// The item that (item, flags) names in the menu of a handle, or null.
QAction *findItem(HMENU menu, UINT item, UINT flags)
{
    QMenu *items = itemsOf(menu);
    if (!items)
        return nullptr;
    if (flags & MF_BYPOSITION) {
        const QList<QAction *> actions = items->actions();
        return item < static_cast<UINT>(actions.size()) ? actions[item] : nullptr;
    }
    return findCommand(items, item);
}

// Whether object is ancestor or lies below it. Popups are windows of their
// own, so QWidget::isAncestorOf does not see through them.
bool within(const QObject *object, const QObject *ancestor)
{
    for (; object; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

// A popup is going: the handles given out for it or for a popup inside it
// name no menu from now on.
void forgetPopup(HMENU root, const QMenu *popup)
{
    for (HMENU h : root->subMenus)
        if (h->popup && within(h->popup, popup))
            h->popup = nullptr;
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
    QIcon icon = w->widget->windowIcon();
    if (icon.isNull())
        icon = w->widget->style()->standardIcon(QStyle::SP_MediaPlay);
    trayIcon = new QSystemTrayIcon(icon, w->widget);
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
    menu->bar = new QMenu;
    size_t i = 0;
    while (i < count) {
        const MenuTemplateItem &item = items[i];
        if (item.depth != 0 || !item.text) {
            ++i;
            continue;
        }
        QAction *action = nullptr;
        if (i + 1 < count && items[i + 1].depth > 0) {
            // Owned by the resource, not by the bar: DestroyMenu frees it.
            auto *popup = new QMenu(QString::fromUtf8(item.text));
            watch(popup, menu);
            action = menu->bar->addMenu(popup);
            applyState(action, item.flags & ~MF_CHECKED);
            i = fill(popup, menu, items, count, i + 1, 1);
        } else {
            action = addCommand(menu->bar, menu, item.text, item.id, item.flags & ~MF_CHECKED);
            ++i;
        }
        if (item.flags & MF_HELP)
            action->setProperty(MENU_HELP_PROPERTY, true);
    }
    return menu;
}

void attachMenuBar(Window *w, HMENU menu)
{
    if (w->menu == menu)
        return;
    for (QMenuBar *bar : w->menuRows) {
        if (!bar)
            continue;
        bar->clear();
        bar->hide();
    }
    if (w->menu)
        w->menu->owner = nullptr;
    w->menu = menu;
    // The rows show the resource's own actions, so a state set on an item
    // is what the bar shows; they are filled as the window lays them out.
    if (menu)
        menu->owner = w;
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
    std::vector<QMenu *> popups;
    for (QAction *action : menu->bar->actions())
        if (action->menu())
            popups.push_back(action->menu());
    for (QMenu *popup : popups)
        delete popup;
    delete menu->bar;
    delete menu;
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    QMenu *items = itemsOf(menu);
    if (!items || position < 0)
        return nullptr;
    const QList<QAction *> actions = items->actions();
    if (position >= actions.size() || !actions[position]->menu())
        return nullptr;
    return handleFor(rootOf(menu), actions[position]->menu());
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char *text)
{
    if (!menu || !menu->popup)
        return FALSE;
    if (flags & MF_SEPARATOR) {
        menu->popup->addSeparator();
        return TRUE;
    }
    addCommand(menu->popup, menu, text ? text : "", id, flags);
    if (menu->system)
        if (HWND owner = menu->owner)
            offerInTray(owner, menu);
    return TRUE;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags)
{
    QAction *action = findItem(menu, item, flags);
    if (!action || action->isSeparator() || action->menu())
        return -1;
    const int previous = action->isChecked() ? static_cast<int>(MF_CHECKED) : 0;
    action->setCheckable(true);
    action->setChecked((flags & MF_CHECKED) != 0);
    return previous;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags)
{
    QAction *action = findItem(menu, item, flags);
    if (!action || action->isSeparator())
        return -1;
    const int previous = action->isEnabled() ? 0 : static_cast<int>(MF_GRAYED | MF_DISABLED);
    action->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}

BOOL ModifyMenu(HMENU menu, UINT item, UINT flags, UINT newId, const char *text)
{
    if (flags & (MF_POPUP | MF_SEPARATOR))
        return FALSE;
    QAction *action = findItem(menu, item, flags);
    if (!action || action->isSeparator() || action->menu())
        return FALSE;
    action->setText(QString::fromUtf8(text ? text : ""));
    action->setData(newId);
    applyState(action, flags);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags)
{
    QAction *action = findItem(menu, item, flags);
    if (!action)
        return FALSE;
    // Gone from every menu and bar at once, so counts and positions are
    // right straight away; freed once no Qt code of its menu can be on the
    // stack (a menu may be open while the program rewrites it).
    for (QObject *holder : action->associatedObjects())
        if (auto *widget = qobject_cast<QWidget *>(holder))
            widget->removeAction(action);
    if (QMenu *popup = action->menu()) {
        forgetPopup(rootOf(menu), popup);
        popup->deleteLater(); // its menu action goes with it
    } else {
        action->deleteLater();
    }
    return TRUE;
}

int GetMenuItemCount(HMENU menu)
{
    QMenu *items = itemsOf(menu);
    return items ? static_cast<int>(items->actions().size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position)
{
    if (position < 0)
        return static_cast<UINT>(-1);
    QAction *action = findItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
    if (!action || action->menu())
        return static_cast<UINT>(-1);
    return action->isSeparator() ? 0 : action->data().toUInt();
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    QAction *action = findItem(menu, item, flags);
    if (!action)
        return static_cast<UINT>(-1);
    if (action->isSeparator())
        return MF_SEPARATOR;
    UINT state = 0;
    if (!action->isEnabled())
        state |= MF_GRAYED | MF_DISABLED;
    if (action->isChecked())
        state |= MF_CHECKED;
    if (action->property(MENU_HELP_PROPERTY).toBool())
        state |= MF_HELP;
    if (QMenu *popup = action->menu()) {
        const UINT count = std::min<UINT>(static_cast<UINT>(popup->actions().size()), 0xFF);
        state |= MF_POPUP | (count << 8);
    }
    return state;
}

int GetMenuString(HMENU menu, UINT item, char *buffer, int size, UINT flags)
{
    QAction *action = findItem(menu, item, flags);
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (!action || action->isSeparator())
        return 0;
    const QString shown = action->menu() ? action->menu()->title() : action->text();
    const QByteArray text = shown.toUtf8();
    if (!buffer)
        return static_cast<int>(text.size());
    if (size <= 0)
        return 0;
    // Cut between characters, as every text the program reads back.
    const int n = static_cast<int>(utf8PrefixLength(std::string_view(text.constData(), text.size()),
                                                    static_cast<size_t>(size - 1)));
    std::memcpy(buffer, text.constData(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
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
