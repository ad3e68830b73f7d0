// Menus built from a menu resource: QMenus whose actions carry the command
// ids. A chosen item reaches the window that holds the menu as WM_COMMAND;
// opening and closing the menus is WM_ENTERMENULOOP / WM_EXITMENULOOP.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "platform/win/src/qt_window.h"

namespace {

// Menus open at once; the loop starts with the first and ends with the last.
int openMenus = 0;

void watch(QMenu *menu, HMENU owner)
{
    QObject::connect(menu, &QMenu::aboutToShow, menu, [owner] {
        if (openMenus++ == 0 && owner->owner)
            SendMessage(owner->owner, WM_ENTERMENULOOP, 0, 0);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [owner] {
        if (openMenus > 0 && --openMenus == 0 && owner->owner)
            SendMessage(owner->owner, WM_EXITMENULOOP, 0, 0);
    });
}

QAction *addItem(QMenu *menu, HMENU owner, const MenuTemplateItem &item)
{
    if (!item.text)
        return menu->addSeparator();
    QAction *action = menu->addAction(QString::fromUtf8(item.text));
    const UINT id = item.id;
    action->setData(id);
    QObject::connect(action, &QAction::triggered, action, [owner, id] {
        // Posted, as the old system did once the menu had closed.
        if (owner->owner)
            PostMessage(owner->owner, WM_COMMAND, id, 0);
    });
    return action;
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

} // namespace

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
    if (Window *w = liveWindow(menu->owner); w && w->menu == menu)
        attachMenuBar(w, nullptr);
    for (QMenu *popup : menu->popups)
        delete popup;
    delete menu;
    return TRUE;
}
