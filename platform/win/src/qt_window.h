// The Qt side of the window services: what a window handle stands for, and
// the pieces that the queue, window, control and menu code share. Private to
// the platform layer.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/win/win.h"

class QFont;
class QFontMetrics;
class QIcon;
class QMenu;
class QMenuBar;

enum class WindowKind { Main, Static, PushButton, CheckBox, OwnerDraw, ScrollBar, Dialog, Edit };

struct Window {
    WindowKind kind = WindowKind::Main;
    std::string className;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;
    int id = 0;
    DWORD style = 0;
    bool alive = true;
    // The top-level widget, or the control itself.
    QPointer<QWidget> widget;
    // Where the window's client area is: the panel below the menu bar of a
    // main window, the control itself otherwise.
    QPointer<QWidget> client;
    // The menu bar of a main window, one QMenuBar a row: where the width
    // does not hold every item on one row, the bar wraps onto more rather
    // than hiding any. Rows after those in use are empty and hidden.
    std::vector<QPointer<QMenuBar>> menuRows;
    HMENU menu = nullptr;
    std::vector<HWND> children;
    // The frame geometry last reported with WM_WINDOWPOSCHANGED, so that
    // Qt's own echo of a move we made is not reported twice.
    QRect reported;
    bool acceptsDrops = false;
    HFONT font = nullptr;
    ToolTipSource toolTipSource = nullptr;
};

// The files of one drop, as WM_DROPFILES hands them over.
struct DropRecord {
    std::vector<std::string> files;
};

struct Menu {
    // A menu resource: its bar, a menu that is never shown itself, whose
    // actions are the bar's items in order (popups and plain commands). The
    // bar and its popups are owned here; command actions carry their ids.
    QMenu *bar = nullptr;
    HWND owner = nullptr;
    // A handle from GetSubMenu or GetSystemMenu: the one popup it stands
    // for, and the handle whose window its commands reach.
    QMenu *popup = nullptr;
    HMENU root = nullptr;
    // Handed out by GetSubMenu, freed with the root.
    std::vector<HMENU> subMenus;
    // The window menu: its items are WM_SYSCOMMAND.
    bool system = false;
    // While TrackPopupMenu runs: the window it was opened for.
    HWND tracking = nullptr;
};

// A handle that names a live window, else nullptr.
Window *liveWindow(HWND hwnd);
// The window whose widget (or client widget) this is, or nullptr.
HWND windowOfWidget(const QWidget *widget);
// The widget a window draws into: the panel of a main window.
QWidget *clientWidget(HWND hwnd);
// The main window created last that still exists: the program has one, and
// the system measures describe its frame.
HWND currentMainWindow();
// The main window that owns this window (itself for a main window).
HWND topLevelOf(HWND hwnd);
// Makes a window record built elsewhere (a dialog and its controls) a live
// window. The caller links it into its parent's children; DestroyWindow
// ends it as any other.
void adoptWindow(HWND hwnd);

// Sends WM_WINDOWPOSCHANGED when the frame geometry differs from the last
// report, or always when forced.
void reportWindowPos(HWND hwnd, bool force);
// Places the menu bar and the panel inside the main window's widget.
void layoutMainWindow(Window *w);

// Child controls (win_controls.cpp).
QWidget *createControlWidget(HWND hwnd, QWidget *parent, const char *title);
// The text of a control made as a static by createControlWidget: false when
// widget is not one (a dialog's label, say, which keeps its own text).
bool setStaticText(QWidget *widget, const QString &text);
bool readStaticText(const QWidget *widget, QString *text);
LRESULT controlDefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Fonts (fonts.cpp): the Qt font a handle stands for, and the font a
// control was last given with WM_SETFONT (null for the widget's default).
const QFont *qtFontOf(HFONT font);
// A face name into a LOGFONT's field, cut on a character boundary.
void copyFaceName(char (&face)[LF_FACESIZE], const QString &family);
// A font's average letter width, over A..Z and a..z, rounded: what texts
// are laid out in. A proportional font's own average counts the narrow
// glyphs too and is narrower than its words.
int averageLetterWidth(const QFontMetrics &metrics);

// Menus (win_menu.cpp).
void attachMenuBar(Window *w, HMENU menu);
// Marks a bar item that starts the right-justified part of the bar.
inline constexpr const char *MENU_HELP_PROPERTY = "lumetaMenuHelp";
// The rows of the menu bar (menu_rows.cpp).
// Puts the attached menu's items on as many rows of this width as they
// need, in order, from the top of the window; returns the height the rows
// take, 0 with no menu bar attached.
int layoutMenuRows(Window *w, int width);
// The rows of the menu bar in use, top to bottom.
std::vector<QMenuBar *> menuRowsInUse(const Window *w);
// Opens the window's window menu below the top left of its client area,
// where a keyboard user expects it; false when it has none.
bool openWindowMenu(HWND hwnd);
// Frees the window menu of a window that is being destroyed.
void destroyWindowMenu(HWND hwnd);

// Key presses as key messages: false for keys that have no virtual-key code.
bool keyMessageOf(const QKeyEvent *event, HWND target, MSG *msg);
// Installs the application-wide filter that offers key presses to the
// accelerators, once.
void installKeyRouting();
// SIGTERM, SIGINT, SIGHUP and the session manager's shutdown become one
// WM_ENDSESSION and a close of the main window, once the modal loops that
// run have been cancelled. Called for every new main window.
void installShutdownHandling();
// True from a session end on: no modal loop may start any more.
bool sessionEnding();

// Timers (timers.cpp). Stops the timers of a window that is being destroyed.
void killWindowTimers(HWND hwnd);
// A WM_TIMER taken from the queue lets its timer post the next one.
void clearTimerPending(const MSG &m);

// Deletes the widgets of destroyed windows once no Qt or window code of
// theirs can be on the stack (called by the loop between messages).
void deleteDestroyedWidgets();
// Depth of window procedures being run; widgets are deleted only at 0.
extern int procedureDepth;

// The program's icon resource `resourceId`: every image embedded under
// ":/icons/<resourceId>/", one per size. Null when the program has none of
// that number (a test that links no resources).
QIcon loadIconResource(int resourceId);
