// The child controls: labels, push buttons, a check box that only the
// program checks, owner-drawn buttons and scroll bars that report actions
// as scroll codes and move only where the program puts them.
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>
#include <cstring>

#include "platform/win/src/gdi_private.h"
#include "platform/win/src/qt_window.h"

namespace {

LPARAM pointLParam(QPoint p)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(p.x())),
                      static_cast<WORD>(static_cast<int16_t>(p.y())));
}

// A replaced procedure sees the right button before the control does.
struct RightButtonFilter : QObject {
    HWND hwnd;
    explicit RightButtonFilter(HWND h, QObject *parent) : QObject(parent), hwnd(h) {}
    bool eventFilter(QObject *target, QEvent *e) override
    {
        if (e->type() != QEvent::MouseButtonPress)
            return false;
        auto *m = static_cast<QMouseEvent *>(e);
        if (m->button() != Qt::RightButton)
            return false;
        SendMessage(hwnd, WM_RBUTTONDOWN, 0x0002, pointLParam(m->position().toPoint()));
        // A label is transparent to the mouse: the click goes on to the
        // window below it. Any other control keeps it, as its own window
        // would, after it has seen it; Qt would hand an ignored press on to
        // the panel, which would open a second popup.
        if (!liveWindow(hwnd) || hwnd->kind == WindowKind::Static)
            return false;
        static_cast<QObject *>(target)->event(e);
        e->accept();
        return true;
    }
};

void notifyParent(HWND hwnd, UINT message, WPARAM wParam)
{
    if (Window *w = liveWindow(hwnd))
        SendMessage(w->parent, message, wParam, reinterpret_cast<LPARAM>(hwnd));
}

// Before a control paints, its parent chooses its colours (WM_CTLCOLOR), as
// it would for every paint of a classic control: a brush returned becomes
// the control's background, and the context's text colour its text. A
// disabled button keeps the palette's disabled text, so it reads as
// disabled.
struct ColorFilter : QObject {
    HWND hwnd;
    // One context for every question, made again to its defaults before
    // each; a paint costs no new context.
    HDC dc = createPainterDC(nullptr, nullptr);
    bool colored = false;
    QColor background;
    QColor text;
    explicit ColorFilter(HWND h, QObject *parent) : QObject(parent), hwnd(h) {}
    ~ColorFilter() override { releasePainterDC(dc); }
    ColorFilter(const ColorFilter &) = delete;
    ColorFilter &operator=(const ColorFilter &) = delete;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint || e->type() == QEvent::Polish)
            askParent();
        return false;
    }
    void askParent()
    {
        Window *w = liveWindow(hwnd);
        if (!w || !w->widget || !liveWindow(w->parent))
            return;
        dc->window = hwnd;
        dc->background = RGB(255, 255, 255);
        dc->text = RGB(0, 0, 0);
        SelectObject(dc, GetStockBrush(WHITE_BRUSH));
        SelectObject(dc, GetStockPen(BLACK_PEN));
        const auto brush = reinterpret_cast<HBRUSH>(SendMessage(
            w->parent, WM_CTLCOLOR, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
        QWidget *widget = w->widget;
        if (!brush || brush->hollow) {
            if (colored) {
                colored = false;
                widget->setPalette(QPalette());
                widget->setAutoFillBackground(false);
                widget->setBackgroundRole(QPalette::NoRole);
            }
            return;
        }
        const QColor textColor = qtColor(dc->text);
        // The answer is the same on nearly every paint: only a change
        // touches the palette (and repaints).
        if (colored && brush->color == background && textColor == text &&
            widget->autoFillBackground() && widget->palette().color(QPalette::Window) == background)
            return;
        colored = true;
        background = brush->color;
        text = textColor;
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, background);
        p.setColor(QPalette::WindowText, text);
        // A button's caption is drawn in ButtonText: disabled, it keeps the
        // palette's gray.
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            p.setColor(g, QPalette::ButtonText, text);
        // The panel's own role would be inherited otherwise.
        widget->setBackgroundRole(QPalette::Window);
        widget->setPalette(p);
        widget->setAutoFillBackground(true);
    }
};

// What a control would show through where it leaves pixels undrawn: its
// parent's erased background.
QColor backgroundBeneath(HWND hwnd, const QWidget *widget)
{
    const Window *w = liveWindow(hwnd);
    HBRUSH brush = w ? classBackgroundOf(w->parent) : nullptr;
    if (brush && !brush->hollow)
        return brush->color;
    const QWidget *beneath = widget->parentWidget() ? widget->parentWidget() : widget;
    return beneath->palette().color(QPalette::Button);
}

// A button that the parent paints (WM_DRAWITEM). Its caption is never
// drawn; it stays the button's name for a screen reader and its tooltip.
struct OwnerDrawButton : QPushButton {
    HWND hwnd;
    bool drawnDown = false;
    OwnerDrawButton(HWND h, const QString &text, QWidget *parent)
        : QPushButton(text, parent), hwnd(h)
    {
        setToolTip(text);
    }

  protected:
    void sendDrawItem(HDC dc, UINT action)
    {
        Window *w = liveWindow(hwnd);
        if (!w || !liveWindow(w->parent))
            return;
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(w->id);
        dis.itemAction = action;
        dis.itemState = (isDown() ? ODS_SELECTED : 0) | (hasFocus() ? ODS_FOCUS : 0) |
                        (isEnabled() ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = RECT{0, 0, width(), height()};
        SendMessage(w->parent, WM_DRAWITEM, static_cast<WPARAM>(w->id),
                    reinterpret_cast<LPARAM>(&dis));
    }
    void paintEvent(QPaintEvent *e) override
    {
        // A change of the pressed state alone is a select; anything else
        // (a first paint, an expose, a restyle) draws the whole button.
        const UINT action = isDown() != drawnDown ? ODA_SELECT : ODA_DRAWENTIRE;
        drawnDown = isDown();
        QPainter painter(this);
        // The owner draws the whole item, as a classic owner-drawn button's
        // does; what it leaves shows the parent's background, so the button
        // is opaque and its repaint never repaints the panel beneath.
        for (const QRect &r : e->region())
            painter.fillRect(r, backgroundBeneath(hwnd, this));
        HDC dc = createPainterDC(&painter, hwnd);
        sendDrawItem(dc, action);
        releasePainterDC(dc);
        if (toolTip() != text())
            setToolTip(text());
    }
    // A focus change is told, not repainted: Qt would repaint the button
    // from its background up, and a parent that draws nothing for a focus
    // change would leave it blank.
    void focusInEvent(QFocusEvent *) override { sendFocusChange(); }
    void focusOutEvent(QFocusEvent *e) override
    {
        if (e->reason() != Qt::PopupFocusReason && isDown())
            setDown(false);
        sendFocusChange();
    }
    void sendFocusChange()
    {
        HDC dc = createPainterDC(nullptr, hwnd);
        sendDrawItem(dc, ODA_FOCUS);
        releasePainterDC(dc);
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ToolTip) {
            setToolTip(text());
            QToolTip::showText(static_cast<QHelpEvent *>(e)->globalPos(), text(), this);
            return true;
        }
        const bool handled = QPushButton::event(e);
        // The style's hover highlight is not drawn, so a hover needs no
        // repaint.
        if (e->type() == QEvent::Polish) {
            setAttribute(Qt::WA_Hover, false);
            setAttribute(Qt::WA_OpaquePaintEvent);
        }
        return handled;
    }
};

struct CheckBoxControl : QCheckBox {
    using QCheckBox::QCheckBox;

  protected:
    // The mark changes only when the program sets it.
    void nextCheckState() override {}
};

// Qt moves the thumb itself before telling; the program's scroll bars move
// only by SetScrollPos, so each action is undone before it is reported.
struct ScrollBarControl : QScrollBar {
    HWND hwnd;
    bool mouseHeld = false;
    int reporting = 0;
    QRect shownThumb; // where the thumb was last drawn for a value change
    int shownValue = 0;
    // How far outside its rectangle a style may draw a thumb's edge or
    // shadow.
    static constexpr int THUMB_EDGE = 3;

    ScrollBarControl(HWND h, Qt::Orientation o, QWidget *parent) : QScrollBar(o, parent), hwnd(h)
    {
        setTracking(false);
        setRange(0, 100);
        setSingleStep(1);
        setPageStep(0);
        // Qt's own menu of the bar ("Scroll here", the edges) would open
        // after the program's popup for the right button, and would move the
        // thumb without a scroll code.
        setContextMenuPolicy(Qt::PreventContextMenu);
        connect(this, &QAbstractSlider::actionTriggered, this, &ScrollBarControl::onAction);
        connect(this, &QAbstractSlider::sliderMoved, this,
                [this](int pos) { report(SB_THUMBTRACK, pos); });
        connect(this, &QAbstractSlider::sliderReleased, this,
                [this] { report(SB_THUMBPOSITION, sliderPosition()); });
    }

    void report(WORD code, int pos)
    {
        if (reporting > 0 && code == SB_THUMBTRACK)
            return;
        ++reporting;
        const UINT message = orientation() == Qt::Horizontal ? WM_HSCROLL : WM_VSCROLL;
        notifyParent(hwnd, message, MAKELPARAM(code, static_cast<WORD>(pos)));
        --reporting;
    }

    void onAction(int action)
    {
        WORD code;
        switch (action) {
        case SliderSingleStepAdd:
            code = SB_LINEDOWN;
            break;
        case SliderSingleStepSub:
            code = SB_LINEUP;
            break;
        case SliderPageStepAdd:
            code = SB_PAGEDOWN;
            break;
        case SliderPageStepSub:
            code = SB_PAGEUP;
            break;
        case SliderToMinimum:
            code = SB_TOP;
            break;
        case SliderToMaximum:
            code = SB_BOTTOM;
            break;
        default:
            // A drag's end; reported by sliderReleased already.
            setSliderPosition(value());
            return;
        }
        setSliderPosition(value());
        report(code, value());
        if (!mouseHeld)
            report(SB_ENDSCROLL, value());
    }

    QRect thumbRect()
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider,
                                       this);
    }

  protected:
    bool event(QEvent *e) override
    {
        const bool handled = QScrollBar::event(e);
        // It fills every pixel itself (below), so a move of the thumb
        // repaints the bar alone and not the panel beneath it too. Qt's own
        // bar takes the attribute back as it is polished or restyled.
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            setAttribute(Qt::WA_OpaquePaintEvent);
        return handled;
    }
    void paintEvent(QPaintEvent *e) override
    {
        if (!autoFillBackground()) {
            QPainter p(this);
            for (const QRect &r : e->region())
                p.fillRect(r, backgroundBeneath(hwnd, this));
        }
        QScrollBar::paintEvent(e);
    }
    // A new value that leaves the thumb on the same pixels shows nothing
    // new: the seek bar of a half-minute file steps by far less than a pixel
    // at each update of the position display. One that moves it repaints
    // the thumb's old and new place (and the edge a style draws around a
    // thumb), not the whole bar; a value at either end repaints it all, as
    // a style may draw its arrows differently there.
    void sliderChange(SliderChange change) override
    {
        if (change == SliderValueChange) {
            const QRect thumb = thumbRect();
            if (thumb == shownThumb)
                return;
            const QRect before = shownThumb;
            const bool end = atEnd(shownValue) || atEnd(value());
            shownThumb = thumb;
            shownValue = value();
            if (!before.isNull() && !end) {
                const int m = THUMB_EDGE;
                update(before.united(thumb).adjusted(-m, -m, m, m));
                return;
            }
        } else {
            shownThumb = QRect();
        }
        QScrollBar::sliderChange(change);
    }
    bool atEnd(int v) const { return v <= minimum() || v >= maximum(); }
    void mousePressEvent(QMouseEvent *e) override
    {
        mouseHeld = e->button() == Qt::LeftButton;
        QScrollBar::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const bool held = mouseHeld;
        mouseHeld = false;
        QScrollBar::mouseReleaseEvent(e);
        if (held && e->button() == Qt::LeftButton)
            report(SB_ENDSCROLL, value());
    }
    void wheelEvent(QWheelEvent *e) override
    {
        const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        if (delta == 0)
            return;
        report(delta > 0 ? SB_LINEUP : SB_LINEDOWN, value());
        report(SB_ENDSCROLL, value());
        e->accept();
    }
};

// A static control's text: kept and drawn on one line at the top left, as
// a plain label draws it, without the label's layout pass and size hints,
// which cost more than the paint itself when a time changes ten times a
// second. Its colours are its palette's, which its parent sets
// (ColorFilter); its text is its name for a screen reader.
class StaticText : public QWidget {
  public:
    StaticText(const QString &text, QWidget *parent) : QWidget(parent), text_(text)
    {
        setAccessibleName(text);
    }
    const QString &text() const { return text_; }
    void setText(const QString &text)
    {
        if (text == text_)
            return; // the same text again would still repaint the control
        text_ = text;
        setAccessibleName(text);
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        style()->drawItemText(&painter, rect(), Qt::AlignLeft | Qt::AlignTop, palette(),
                              isEnabled(), text_, foregroundRole());
    }

  private:
    QString text_;
};

ScrollBarControl *scrollBarOf(HWND hwnd, int bar)
{
    Window *w = liveWindow(hwnd);
    if (!w || bar != SB_CTL || w->kind != WindowKind::ScrollBar)
        return nullptr;
    return static_cast<ScrollBarControl *>(w->widget.data());
}

} // namespace

QWidget *createControlWidget(HWND hwnd, QWidget *parent, const char *title)
{
    const QString text = QString::fromUtf8(title ? title : "");
    QWidget *widget = nullptr;
    const std::string &cls = hwnd->className;
    if (strcasecmp(cls.c_str(), "static") == 0) {
        hwnd->kind = WindowKind::Static;
        widget = new StaticText(text, parent);
    } else if (strcasecmp(cls.c_str(), "button") == 0) {
        const DWORD type = hwnd->style & 0x0F;
        QAbstractButton *button;
        if (type == BS_CHECKBOX) {
            hwnd->kind = WindowKind::CheckBox;
            button = new CheckBoxControl(text, parent);
        } else if (type == BS_OWNERDRAW) {
            hwnd->kind = WindowKind::OwnerDraw;
            button = new OwnerDrawButton(hwnd, text, parent);
        } else {
            hwnd->kind = WindowKind::PushButton;
            button = new QPushButton(text, parent);
        }
        QObject::connect(button, &QAbstractButton::clicked, button, [hwnd] {
            if (Window *w = liveWindow(hwnd))
                SendMessage(w->parent, WM_COMMAND, static_cast<WPARAM>(w->id),
                            reinterpret_cast<LPARAM>(hwnd));
        });
        widget = button;
    } else if (strcasecmp(cls.c_str(), "scrollbar") == 0) {
        hwnd->kind = WindowKind::ScrollBar;
        const auto o = (hwnd->style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal;
        widget = new ScrollBarControl(hwnd, o, parent);
    } else {
        return nullptr;
    }
    widget->installEventFilter(new RightButtonFilter(hwnd, widget));
    if (hwnd->kind != WindowKind::OwnerDraw)
        widget->installEventFilter(new ColorFilter(hwnd, widget));
    return widget;
}

LRESULT controlDefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->widget)
        return 0;
    auto *button = qobject_cast<QAbstractButton *>(w->widget.data());
    switch (message) {
    case BM_GETCHECK:
        return w->kind == WindowKind::CheckBox && button->isChecked() ? 1 : 0;
    case BM_SETCHECK:
        if (w->kind == WindowKind::CheckBox)
            button->setChecked(wParam != 0);
        return 0;
    case BM_SETSTYLE:
        if (w->kind == WindowKind::OwnerDraw) {
            // Redrawn through WM_DRAWITEM, which draws what the parent's
            // state now says.
            if (lParam)
                w->widget->update();
            return 0;
        }
        if (auto *push = qobject_cast<QPushButton *>(button))
            push->setDefault((wParam & 0x0F) == 0x01);
        return 0;
    case WM_SETFONT:
        // The handle is the caller's; the widget keeps a copy of the font.
        w->font = reinterpret_cast<HFONT>(wParam);
        if (const QFont *f = qtFontOf(w->font))
            w->widget->setFont(*f);
        else
            w->widget->setFont(QFont());
        if (lParam)
            w->widget->update();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(w->font);
    case WM_SETTEXT:
        return SetWindowText(hwnd, lParam ? reinterpret_cast<const char *>(lParam) : "");
    default:
        return 0;
    }
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL)
{
    ScrollBarControl *s = scrollBarOf(hwnd, bar);
    if (!s)
        return FALSE;
    s->setRange(minPos, std::max(minPos, maxPos));
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL)
{
    ScrollBarControl *s = scrollBarOf(hwnd, bar);
    if (!s)
        return 0;
    const int previous = s->value();
    ++s->reporting;
    s->setValue(pos);
    --s->reporting;
    return previous;
}

int GetScrollPos(HWND hwnd, int bar)
{
    ScrollBarControl *s = scrollBarOf(hwnd, bar);
    return s ? s->value() : 0;
}

bool setStaticText(QWidget *widget, const QString &text)
{
    auto *s = dynamic_cast<StaticText *>(widget);
    if (!s)
        return false;
    s->setText(text);
    return true;
}

bool readStaticText(const QWidget *widget, QString *text)
{
    const auto *s = dynamic_cast<const StaticText *>(widget);
    if (!s)
        return false;
    *text = s->text();
    return true;
}
