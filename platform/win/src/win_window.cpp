// Windows on Qt widgets: the main window is a top-level widget holding an
// optional menu bar and the panel (its client area); child controls are
// widgets on the panel. A handle stays valid as an address after its window
// is destroyed, so IsWindow can answer for it; destroyed records are kept.
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <map>
#include <set>

#include "platform/core/testing.h"
#include "platform/win/src/gdi_private.h"
#include "platform/win/src/qt_window.h"

namespace {

// What RegisterClass stores under a class name. A main window copies the procedure when it is
// created, but the background is looked up again at each erase, so a brush changed later reaches
// windows that already exist.
struct WindowClass {
    WNDPROC proc = nullptr;
    UINT style = 0;
    // Erases the client area before WM_PAINT; none leaves it as Qt's
    // palette fills it.
    HBRUSH background = nullptr;
    int iconId = 0;
};
std::map<std::string, WindowClass> classes;
// Membership is tested by address alone, before a handle is dereferenced; liveWindow is the gate
// the other functions go through.
std::set<const Window *> liveWindows;
// Widgets of destroyed windows, waiting for deleteDestroyedWidgets. A QPointer turns null if Qt
// deletes the widget first, for instance along with its parent, and deleting null does nothing.
std::vector<QPointer<QWidget>> doomedWidgets;
std::vector<HWND> mainWindows; // in creation order

void sendFrom(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    SendMessage(hwnd, message, wParam, lParam);
}

// Packs x into the low word and y into the high word. Going through int16_t keeps the sign bits of
// negative coordinates: (-5, 10) gives the words 0xFFFB and 0x000A, and a reader that sign-extends
// each word gets -5 and 10 back.
LPARAM pointLParam(QPoint p)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(p.x())),
                      static_cast<WORD>(static_cast<int16_t>(p.y())));
}

void eraseWithClassBackground(HWND hwnd, QPainter &painter, const QRegion &region, QWidget *widget)
{
    HBRUSH brush = classBackgroundOf(hwnd);
    // A hollow brush leaves the old pixels alone, while a missing brush still fills, with the
    // palette's button colour.
    if (brush && brush->hollow)
        return;
    const QColor color = brush ? brush->color : widget->palette().color(QPalette::Button);
    for (const QRect &r : region)
        painter.fillRect(r, color);
}

// The client area of the main window: WM_PAINT and the right button. The
// window procedure paints it all, so Qt fills no background of its own.
struct PanelWidget : QWidget {
    HWND hwnd;
    // While the paint event runs: what it repaints, and the painter that
    // BeginPaint opened on it.
    bool inPaintEvent = false;
    QRegion paintRegion;
    // Created by BeginPaint, ended by EndPaint and deleted by paintEvent. Being non-null after
    // WM_PAINT is how paintEvent knows that the procedure began a paint.
    QPainter *painter = nullptr;
    HDC dc = nullptr;

    explicit PanelWidget(HWND h, QWidget *parent) : QWidget(parent), hwnd(h)
    {
        setAutoFillBackground(false);
        // Promises Qt that every exposed pixel gets painted, which is why paintEvent must fill the
        // background itself when the procedure did not.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setBackgroundRole(QPalette::Button);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Turns one Qt paint event into a synchronous WM_PAINT. BeginPaint and EndPaint, called from
    // the procedure, find their state in this panel's fields, so the region and the flag must be
    // set before the message goes out.
    void paintEvent(QPaintEvent *e) override
    {
        inPaintEvent = true;
        paintRegion = e->region();
        sendFrom(hwnd, WM_PAINT, 0, 0);
        inPaintEvent = false;
        // The DC was made on top of the painter, so it has to go before the painter is deleted
        // below.
        if (dc) {
            // The procedure began a paint and did not end it.
            releasePainterDC(dc);
            dc = nullptr;
        }
        if (painter) {
            delete painter;
            painter = nullptr;
        } else {
            // Nothing painted (default processing): the background at least.
            QPainter p(this);
            eraseWithClassBackground(hwnd, p, e->region(), this);
        }
    }
    // Asks the window's tooltip source for the text at the cursor, in client coordinates. A dead
    // window, an unset source or an empty answer hides the tip. Returning true ends the event
    // here, so Qt's own tooltip handling does not run.
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::ToolTip)
            return QWidget::event(e);
        const Window *w = liveWindow(hwnd);
        const auto *help = static_cast<QHelpEvent *>(e);
        const std::string text =
            w && w->toolTipSource ? w->toolTipSource(hwnd, POINT{help->pos().x(), help->pos().y()})
                                  : std::string();
        if (text.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        return true;
    }
    // Any button moves the focus to the panel, but only the right one becomes a message.
    void mousePressEvent(QMouseEvent *e) override
    {
        setFocus(Qt::MouseFocusReason);
        if (e->button() == Qt::RightButton)
            sendFrom(hwnd, WM_RBUTTONDOWN, 0x0002, pointLParam(e->position().toPoint()));
    }
};

// Top-level widget that translates Qt's events into window messages. Some events can arrive while
// CreateWindow is still setting the window up, so the handlers go through functions that check for
// a live window and for widgets that are set.
struct MainWidget : QWidget {
    HWND hwnd;
    explicit MainWidget(HWND h)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
          hwnd(h)
    {
    }

  protected:
    void moveEvent(QMoveEvent *) override { reportWindowPos(hwnd, false); }
    void showEvent(QShowEvent *) override { sendFrom(hwnd, WM_SHOWWINDOW, TRUE, 0); }
    void hideEvent(QHideEvent *) override { sendFrom(hwnd, WM_SHOWWINDOW, FALSE, 0); }
    // The panel is laid out first, so a procedure that reads the client size on
    // WM_WINDOWPOSCHANGED sees the new one.
    void resizeEvent(QResizeEvent *) override
    {
        if (Window *w = liveWindow(hwnd))
            layoutMainWindow(w);
        reportWindowPos(hwnd, false);
    }
    void closeEvent(QCloseEvent *e) override
    {
        // The window procedure decides; its default destroys the window.
        e->ignore();
        sendFrom(hwnd, WM_CLOSE, 0, 0);
    }
    bool event(QEvent *e) override
    {
        // Qt tells every widget; the window hears of it once.
        if (e->type() == QEvent::ApplicationFontChange)
            sendFrom(hwnd, WM_FONTCHANGE, 0, 0);
        else if (e->type() == QEvent::ApplicationPaletteChange) {
            // Sent before the children are marked for repaint, so brushes the procedure replaces
            // in answer are already in place when they draw; update() only schedules the painting.
            sendFrom(hwnd, WM_SYSCOLORCHANGE, 0, 0);
            // Every control asks its colours again as it repaints.
            for (QWidget *child : findChildren<QWidget *>())
                child->update();
        }
        return QWidget::event(e);
    }
    void changeEvent(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::ActivationChange:
            sendFrom(hwnd, WM_ACTIVATE, isActiveWindow() ? 1 : 0, 0);
            break;
        case QEvent::WindowStateChange:
            // Any state other than minimized is reported as restored. The size in lParam is 0, so
            // a procedure has to ask GetClientRect for the real one.
            sendFrom(hwnd, WM_SIZE, isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED, 0);
            break;
        default:
            break;
        }
        QWidget::changeEvent(e);
    }
    // One local file among the URLs is enough to accept the drag; dropEvent later leaves out the
    // others.
    void dragEnterEvent(QDragEnterEvent *e) override
    {
        if (e->mimeData()->hasUrls())
            for (const QUrl &u : e->mimeData()->urls())
                if (u.isLocalFile()) {
                    e->acceptProposedAction();
                    return;
                }
    }
    void dropEvent(QDropEvent *e) override
    {
        auto *drop = new DropRecord;
        for (const QUrl &u : e->mimeData()->urls())
            if (u.isLocalFile())
                drop->files.push_back(u.toLocalFile().toStdString());
        if (drop->files.empty()) {
            delete drop;
            return;
        }
        e->acceptProposedAction();
        // Posted rather than sent, so the drop event finishes before the procedure acts on it. The
        // record's address travels in wParam, and this function no longer frees it.
        PostMessage(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    }
};

// Width of the frame on each side. QRect's right() and bottom() are one less than the true edge,
// but that cancels out in the subtraction. A frame of 656x518 at (100, 100) around a widget of
// 640x480 at (108, 130) gives left 8, top 30, right 8, bottom 8.
QMargins frameMargins(const QWidget *w)
{
    const QRect f = w->frameGeometry();
    const QRect g = w->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

// Marks the whole subtree dead, descendants first. It sends no messages, deletes no widgets and
// frees no records; DestroyWindow does its notifying before it calls this.
void markDestroyed(Window *w)
{
    for (HWND child : w->children)
        if (liveWindows.count(child))
            markDestroyed(child);
    w->alive = false;
    liveWindows.erase(w);
    std::erase(mainWindows, w);
}

} // namespace

// Null can mean a dead window, a class that was never registered, as a control's may be, or a
// class without a brush. The erase code treats them alike and uses the palette.
HBRUSH classBackgroundOf(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    if (!w)
        return nullptr;
    auto cls = classes.find(w->className);
    return cls == classes.end() ? nullptr : cls->second.background;
}

// Classes keep the brush pointer itself, so one about to be freed must be removed from every class
// that shares it. Those classes then erase with the palette colour.
void forgetClassBackground(HBRUSH brush)
{
    for (auto &[name, cls] : classes)
        if (cls.background == brush)
            cls.background = nullptr;
}

// Nothing is repainted here; the new brush shows at the next erase. It has to stay valid until it
// is replaced or passed to forgetClassBackground.
BOOL SetClassBackground(const char *className, HBRUSH brush)
{
    auto cls = className ? classes.find(className) : classes.end();
    if (cls == classes.end())
        return FALSE;
    cls->second.background = brush;
    return TRUE;
}

// Changes the brush for all windows of the class, not just this one. A null result is ambiguous:
// the call failed, or the class had no brush before.
HBRUSH SetClassWord(HWND hwnd, int index, HBRUSH brush)
{
    Window *w = liveWindow(hwnd);
    if (!w || index != GCW_HBRBACKGROUND)
        return nullptr;
    auto cls = classes.find(w->className);
    if (cls == classes.end())
        return nullptr;
    HBRUSH previous = cls->second.background;
    cls->second.background = brush;
    return previous;
}

HBRUSH GetClassWord(HWND hwnd, int index)
{
    return index == GCW_HBRBACKGROUND ? classBackgroundOf(hwnd) : nullptr;
}

// Inside the panel's paint event this opens the real painter, clips it, erases the background and
// hands out a DC on it. In any other case, including a second call while the first DC is still
// open, the caller gets a DC without a painter and an empty rcPaint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint)
{
    Window *w = liveWindow(hwnd);
    if (!w || !paint)
        return nullptr;
    *paint = PAINTSTRUCT{};
    auto *panel = dynamic_cast<PanelWidget *>(w->client.data());
    if (!panel || !panel->inPaintEvent || panel->dc) {
        // Outside its paint event a window has nothing to repaint.
        paint->hdc = createPainterDC(nullptr, hwnd);
        return paint->hdc;
    }
    panel->painter = new QPainter(panel);
    // Only the pixels to be repainted: two columns far apart are two, not
    // the span between them.
    panel->painter->setClipRegion(panel->paintRegion);
    // The erase comes before the DC is handed out, so everything the procedure draws lands on top
    // of the background.
    eraseWithClassBackground(hwnd, *panel->painter, panel->paintRegion, panel);
    panel->dc = createPainterDC(panel->painter, hwnd);
    panel->dc->visible = panel->paintRegion;
    panel->dc->clipped = true;
    const QRect r = panel->paintRegion.boundingRect();
    paint->hdc = panel->dc;
    paint->fErase = FALSE; // erased already
    // RECT's right and bottom are exclusive, hence left plus width: a region from x = 10 that is
    // 20 wide gives 10 and 30, where QRect::right() would say 29.
    paint->rcPaint = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint)
{
    if (!paint || !paint->hdc)
        return FALSE;
    Window *w = liveWindow(hwnd);
    auto *panel = w ? dynamic_cast<PanelWidget *>(w->client.data()) : nullptr;
    // Only the DC that belongs to the running paint event matches here; one made without a painter
    // is simply released below.
    if (panel && panel->dc == paint->hdc) {
        // The painter stays open until the paint event ends; Qt flushes it.
        releasePainterDC(panel->dc);
        panel->dc = nullptr;
        // Ends the drawing but leaves the object and its pointer for paintEvent, which deletes it
        // and takes it as the sign that no fallback background is needed.
        panel->painter->end();
        return TRUE;
    }
    releasePainterDC(paint->hdc);
    return TRUE;
}

namespace testing_hooks {
// Renders through the normal paint path, so the procedure gets a WM_PAINT. The magenta fill makes
// pixels that nothing painted stand out.
void renderClient(HWND hwnd, QImage *image, bool withChildren)
{
    QWidget *client = clientWidget(hwnd);
    if (!client || !image)
        return;
    *image = QImage(client->size(), QImage::Format_RGB32);
    image->fill(Qt::magenta);
    client->render(image, QPoint(), QRegion(),
                   withChildren ? QWidget::DrawChildren : QWidget::RenderFlags());
}
} // namespace testing_hooks

// Looks the address up without dereferencing it, so it can be asked about a destroyed window or
// null. Both give null.
Window *liveWindow(HWND hwnd)
{
    return hwnd && liveWindows.count(hwnd) ? hwnd : nullptr;
}

// Matches a window's outer widget or its client, so the panel leads to its main window. Parents
// are not searched: a widget nested inside a control gives null.
HWND windowOfWidget(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    for (const Window *w : liveWindows)
        if (w->widget == widget || w->client == widget)
            return const_cast<Window *>(w);
    return nullptr;
}

QWidget *clientWidget(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w ? w->client.data() : nullptr;
}

// The most recently created main window that is still alive, since markDestroyed takes dead ones
// out of the list.
HWND currentMainWindow()
{
    return mainWindows.empty() ? nullptr : mainWindows.back();
}

// Climbs until a window has no parent. If the handle or an ancestor on the way is dead, the result
// is null.
HWND topLevelOf(HWND hwnd)
{
    while (liveWindow(hwnd) && hwnd->parent)
        hwnd = hwnd->parent;
    return liveWindow(hwnd);
}

// Makes liveWindow accept a record that CreateWindow did not make. It is not added to mainWindows,
// so currentMainWindow will not return it.
void adoptWindow(HWND hwnd)
{
    if (hwnd)
        liveWindows.insert(hwnd);
}

// The menu rows take the top and the panel gets the rest: in a 400x300 widget with 22 pixels of
// menu, the panel is 400x278 at y = 22. The height stops at 0 when the menu is taller than the
// window.
void layoutMainWindow(Window *w)
{
    if (!w->widget || !w->client)
        return;
    const int width = w->widget->width();
    const int top = layoutMenuRows(w, width);
    w->client->setGeometry(0, top, width, std::max(0, w->widget->height() - top));
}

// Sends WM_WINDOWPOSCHANGED if the rectangle differs from the last one reported, or regardless
// when forced. Main windows report their outer frame on the screen, other windows their place in
// the parent.
void reportWindowPos(HWND hwnd, bool force)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return;
    const QRect f =
        w->kind == WindowKind::Main ? w->widget->frameGeometry() : w->widget->geometry();
    if (!force && f == w->reported)
        return;
    // Stored before sending, so events raised while the procedure runs do not report the same
    // rectangle again.
    w->reported = f;
    // Lives on this stack frame, so the procedure may use the pointer only while it handles the
    // message.
    WINDOWPOS pos{hwnd, f.x(), f.y(), f.width(), f.height(), 0};
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void deleteDestroyedWidgets()
{
    // While a window procedure is running, a widget's event handler may still be on the stack
    // beneath it, so deletion waits for a later call.
    if (procedureDepth > 0)
        return;
    std::vector<QPointer<QWidget>> doomed;
    // Swapped out first, so a window destroyed during these deletions joins a fresh list instead
    // of changing the one being walked.
    doomed.swap(doomedWidgets);
    for (QPointer<QWidget> &p : doomed)
        delete p.data();
}

// The first registration of a name wins; a repeat fails and leaves the class as it was. The
// background starts out unset and is given later through SetClassBackground or SetClassWord.
BOOL RegisterClass(const WNDCLASS *wc)
{
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || classes.count(wc->lpszClassName))
        return FALSE;
    classes[wc->lpszClassName] = WindowClass{wc->lpfnWndProc, wc->style, nullptr, wc->iconId};
    return TRUE;
}

// With a parent it makes a control, without one a main window of a registered class. Only the main
// window path looks the class up, sends WM_CREATE and applies CW_USEDEFAULT.
HWND CreateWindow(const char *className, const char *title, DWORD style, int x, int y, int w, int h,
                  HWND parent, int id)
{
    if (!className || !QApplication::instance())
        return nullptr;
    if (parent) {
        Window *p = liveWindow(parent);
        if (!p || !p->client)
            return nullptr;
        auto *win = new Window;
        win->className = className;
        win->parent = parent;
        win->id = id;
        win->style = style;
        win->proc = controlDefaultProc;
        // Registered before the widget exists, so the handle already counts as live for whatever
        // runs while the widget is built.
        liveWindows.insert(win);
        QWidget *widget = createControlWidget(win, p->client, title);
        if (!widget) {
            // The record is taken out of the live set but not freed. It never reached the parent's
            // child list, so nothing has to be undone there.
            markDestroyed(win);
            return nullptr;
        }
        win->widget = widget;
        win->client = widget;
        p->children.push_back(win);
        widget->setGeometry(x, y, std::max(0, w), std::max(0, h));
        widget->setVisible((style & WS_VISIBLE) != 0);
        return win;
    }

    auto cls = classes.find(className);
    if (cls == classes.end())
        return nullptr;
    auto *win = new Window;
    win->className = className;
    win->proc = cls->second.proc;
    win->style = style;
    liveWindows.insert(win);
    mainWindows.push_back(win);
    auto *widget = new MainWidget(win);
    win->widget = widget;
    win->client = new PanelWidget(win, widget);
    widget->setWindowTitle(QString::fromUtf8(title ? title : ""));
    // The class icon is the window's, and the program's: its dialogs and
    // message boxes show it too, and the tray shows the window's.
    if (const QIcon icon = loadIconResource(cls->second.iconId); !icon.isNull()) {
        widget->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    const QRect avail = QGuiApplication::primaryScreen()
                            ? QGuiApplication::primaryScreen()->availableGeometry()
                            : QRect(0, 0, 1024, 768);
    // One default coordinate replaces both, and the size below works the same way. On a 1920x1040
    // area at the origin the window lands at (240, 130) and measures 960x520.
    if (x == CW_USEDEFAULT || y == CW_USEDEFAULT) {
        x = avail.x() + avail.width() / 8;
        y = avail.y() + avail.height() / 8;
    }
    if (w == CW_USEDEFAULT || h == CW_USEDEFAULT) {
        w = avail.width() / 2;
        h = avail.height() / 2;
    }
    widget->move(x, y);
    // A fixed size keeps the user from resizing the window. Here width and height are the widget's
    // own, without the frame, whereas MoveWindow takes the outer size.
    widget->setFixedSize(std::max(1, w), std::max(1, h));
    layoutMainWindow(win);
    // Records the starting rectangle, so a later event that finds it unchanged sends no
    // WM_WINDOWPOSCHANGED.
    win->reported = widget->frameGeometry();
    installKeyRouting();
    installShutdownHandling();
    // The window is laid out but still hidden here, so the procedure can add its controls before
    // anything shows. Answering -1 cancels the creation.
    if (SendMessage(win, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(win);
        return nullptr;
    }
    if (style & WS_VISIBLE)
        widget->show();
    // The procedure may have destroyed the window in the meantime, in which case the caller gets
    // null.
    return liveWindow(win);
}

// The order matters: the window is hidden, then it and its direct children hear WM_DESTROY while
// their handles still work, and only then are the records marked dead. The widget itself is
// deleted later by deleteDestroyedWidgets.
BOOL DestroyWindow(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    if (!w)
        return FALSE;
    if (w->widget)
        w->widget->hide();
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    for (HWND child : w->children)
        if (liveWindow(child))
            SendMessage(child, WM_DESTROY, 0, 0);
    killWindowTimers(hwnd);
    destroyWindowMenu(hwnd);
    // The menu record can outlive the window, so its link back is cleared, but only if this window
    // is still the owner.
    if (w->menu && w->menu->owner == hwnd)
        w->menu->owner = nullptr;
    markDestroyed(w);
    if (Window *p = w->parent; p && liveWindows.count(p))
        std::erase(p->children, hwnd);
    // Qt may still be inside an event handler of this widget.
    if (w->widget)
        doomedWidgets.push_back(w->widget);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    return liveWindow(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w && w->widget && w->widget->isMinimized() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w && w->widget && w->widget->isVisible() ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked. Minimizing or
// restoring has meaning only for a main window; for a control those commands just show it.
BOOL ShowWindow(HWND hwnd, int cmd)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return FALSE;
    QWidget *widget = w->widget;
    const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
    const bool topLevel = w->kind == WindowKind::Main;
    switch (cmd) {
    case SW_HIDE:
        widget->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        topLevel ? widget->showMinimized() : widget->show();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        topLevel ? widget->showNormal() : widget->show();
        break;
    default:
        widget->show();
        break;
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return FALSE;
    // repaint() paints before it returns, unlike update(). A hidden window is left alone and still
    // counts as success.
    if (w->widget->isVisible())
        w->widget->repaint();
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return FALSE;
    // For a control this is the main window around it, so that is what gets raised.
    QWidget *top = w->widget->window();
    top->raise();
    top->activateWindow();
    return TRUE;
}

// Returns the active modal widget's window whichever window was asked about. A modal widget
// without a window record is passed over, and the handle comes back unchecked.
HWND GetLastActivePopup(HWND hwnd)
{
    if (QWidget *modal = QApplication::activeModalWidget())
        if (HWND popup = windowOfWidget(modal))
            return popup;
    return hwnd;
}

HWND SetFocus(HWND hwnd)
{
    // Read before the focus moves. A dead handle moves nothing but still returns the current
    // holder.
    HWND previous = GetFocus();
    if (Window *w = liveWindow(hwnd); w && w->client)
        w->client->setFocus(Qt::OtherFocusReason);
    return previous;
}

HWND GetFocus()
{
    return windowOfWidget(QApplication::focusWidget());
}

// Searches direct children only, in the order they were created; the first one with the id wins if
// several share it.
HWND GetDlgItem(HWND parent, int id)
{
    Window *p = liveWindow(parent);
    if (!p)
        return nullptr;
    for (HWND child : p->children)
        if (liveWindow(child) && child->id == id)
            return child;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    Window *w = liveWindow(hwnd);
    return w ? w->id : 0;
}

// For a main window x, y, w and h describe the outer frame on the screen; for other windows they
// are relative to the parent, and neither the repaint flag nor a position report applies.
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint)
{
    Window *win = liveWindow(hwnd);
    if (!win || !win->widget)
        return FALSE;
    QWidget *widget = win->widget;
    if (win->kind != WindowKind::Main) {
        widget->setGeometry(x, y, std::max(0, w), std::max(0, h));
        return TRUE;
    }
    // The outer size includes the frame the window manager adds; the
    // widget's own size is what is left inside it.
    const QMargins m = frameMargins(widget);
    // With margins of 8, 30, 8 and 8, an outer size of 656x518 leaves 640x480 for the widget. The
    // minimum of 1 covers sizes smaller than the frame.
    widget->setFixedSize(std::max(1, w - m.left() - m.right()),
                         std::max(1, h - m.top() - m.bottom()));
    widget->move(x, y);
    layoutMainWindow(win);
    if (repaint)
        widget->update();
    // Forced, so the procedure hears of the call even if the rectangle stayed the same.
    reportWindowPos(hwnd, true);
    return TRUE;
}

// Of the stacking requests, only topmost and not topmost are acted on, and only for main windows.
// Of the flags, only SWP_NOMOVE and SWP_NOSIZE are looked at.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    Window *win = liveWindow(hwnd);
    if (!win || !win->widget)
        return FALSE;
    QWidget *widget = win->widget;
    if (win->kind == WindowKind::Main &&
        (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
        const bool onTop = insertAfter == HWND_TOPMOST;
        // Touching the flag only when it really changes avoids hiding and showing the window for
        // nothing.
        if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
            // Changing a window's flags hides it.
            const bool visible = widget->isVisible();
            widget->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
            if (visible)
                widget->show();
        }
    }
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE))
        return TRUE;
    RECT r;
    GetWindowRect(hwnd, &r);
    // The kept position must be in the coordinates MoveWindow expects: the screen for a main
    // window, the parent for a control, whose GetWindowRect result would be wrong here.
    if (flags & SWP_NOMOVE) {
        x = win->kind == WindowKind::Main ? r.left : widget->x();
        y = win->kind == WindowKind::Main ? r.top : widget->y();
    }
    if (flags & SWP_NOSIZE) {
        cx = r.right - r.left;
        cy = r.bottom - r.top;
    }
    return MoveWindow(hwnd, x, y, cx, cy, TRUE);
}

// The origin is always (0, 0). For a main window this measures the panel, so the menu rows are not
// included.
BOOL GetClientRect(HWND hwnd, RECT *rect)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->client || !rect)
        return FALSE;
    *rect = RECT{0, 0, w->client->width(), w->client->height()};
    return TRUE;
}

// Screen coordinates for every kind of window, with exclusive right and bottom edges. A control's
// own geometry is relative to its parent, so it is mapped to the screen first.
BOOL GetWindowRect(HWND hwnd, RECT *rect)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget || !rect)
        return FALSE;
    QRect r = w->widget->frameGeometry();
    if (w->kind != WindowKind::Main)
        r = QRect(w->widget->mapToGlobal(QPoint(0, 0)), w->widget->size());
    *rect = RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    return TRUE;
}

// The source is called each time a tip is due, so its text may change between calls. An empty
// source turns tips off.
void SetToolTipSource(HWND hwnd, ToolTipSource source)
{
    if (Window *w = liveWindow(hwnd))
        w->toolTipSource = source;
}
