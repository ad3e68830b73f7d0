// The menu bar of a main window on as many rows as its items need: each row
// a QMenuBar of its own, filled in order with what fits its width, so that
// no item goes behind Qt's overflow button, where the arrow keys never
// reach it. The arrow keys run from row to row as along one bar.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "platform/win/src/qt_window.h"

namespace {

// Items after a separator of the bar sit at its right end when the style
// asks for it; the application's own style does not, so the bar asks for
// it itself and leaves everything else to that style.
class RightJustifyingStyle : public QProxyStyle {
  public:
    explicit RightJustifyingStyle(const QString &base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_DrawMenuBarSeparator)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The items a row of the bar shows, separators left out.
std::vector<QAction *> rowItems(const QMenuBar *bar)
{
    std::vector<QAction *> items;
    for (QAction *a : bar->actions())
        if (!a->isSeparator())
            items.push_back(a);
    return items;
}

// Puts items on a bar, a separator before the right-justified part.
void fillRow(QMenuBar *bar, const std::vector<QAction *> &items)
{
    bar->clear();
    for (QAction *a : items) {
        if (a->property(MENU_HELP_PROPERTY).toBool())
            bar->addSeparator();
        bar->addAction(a);
    }
}

// A row back to rest: no item highlighted, the next hover opens nothing.
// The bar does that itself when the pointer leaves it.
void settleRow(QMenuBar *bar)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
}

// The arrow keys run along the rows as along one bar: Right on the last item
// of a row goes on to the first of the next (from the last row to the
// first), Left on the first back to the last of the row before; within a row
// the bar itself moves. An item without a popup (About) reached so takes
// Enter and Escape here.
class RowCrossing : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *bar = qobject_cast<QMenuBar *>(watched);
        if (!bar)
            return false;
        QAction *active = bar->activeAction();
        const bool plainItem = active && !active->menu();
        if (event->type() == QEvent::FocusOut) {
            if (plainItem)
                settleRow(bar);
            return false;
        }
        if (event->type() != QEvent::KeyPress || !active)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (plainItem && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
                          key == Qt::Key_Escape)) {
            settleRow(bar);
            giveFocusBack(bar);
            if (key != Qt::Key_Escape)
                active->trigger();
            return true;
        }
        if (key != Qt::Key_Left && key != Qt::Key_Right)
            return false;
        return crossRow(bar, active, (key == Qt::Key_Right) != bar->isRightToLeft());
    }

  private:
    static Window *windowOfBar(const QMenuBar *bar)
    {
        return liveWindow(windowOfWidget(bar->parentWidget()));
    }
    static void giveFocusBack(QMenuBar *bar)
    {
        if (Window *w = windowOfBar(bar); w && w->client)
            w->client->setFocus(Qt::MenuBarFocusReason);
    }
    static bool crossRow(QMenuBar *bar, QAction *active, bool forward)
    {
        Window *w = windowOfBar(bar);
        if (!w)
            return false;
        const std::vector<QMenuBar *> rows = menuRowsInUse(w);
        const auto at = std::find(rows.begin(), rows.end(), bar);
        const std::vector<QAction *> items = rowItems(bar);
        if (rows.size() < 2 || at == rows.end() || items.empty() ||
            active != (forward ? items.back() : items.front()))
            return false;
        const size_t row = static_cast<size_t>(at - rows.begin());
        QMenuBar *next = rows[(row + (forward ? 1 : rows.size() - 1)) % rows.size()];
        const std::vector<QAction *> nextItems = rowItems(next);
        if (nextItems.empty())
            return false;
        QAction *target = forward ? nextItems.front() : nextItems.back();
        if (QMenu *open = active->menu(); open && open->isVisible())
            open->hide();
        else if (!active->menu())
            settleRow(bar);
        next->setActiveAction(target);
        // Without a popup to take the keys, the row takes them.
        if (!target->menu())
            next->setFocus(Qt::MenuBarFocusReason);
        return true;
    }
};

constexpr const char *PROBE_NAME = "lumetaMenuRowProbe";

// Whether items fit on one row of this width: laid out, by stand-ins of
// their texts, on a bar of the rows' style and font that is never shown. A
// row that does not hold them all would hide the rest behind a button.
bool fitOnOneRow(Window *w, const QMenuBar *like, const std::vector<QAction *> &items, int width)
{
    auto *probe = w->widget->findChild<QMenuBar *>(PROBE_NAME, Qt::FindDirectChildrenOnly);
    if (!probe) {
        probe = new QMenuBar(w->widget);
        probe->setObjectName(PROBE_NAME);
        // Measured in the window, never handed to a desktop's global menu.
        probe->setNativeMenuBar(false);
        probe->hide();
        auto *style = new RightJustifyingStyle(QApplication::style()->name());
        style->setParent(probe);
        probe->setStyle(style);
    }
    probe->setFont(like->font());
    // Tall enough for a second line: an item that wraps shows as one lower.
    probe->resize(width, 1000);
    probe->clear();
    for (QAction *a : items) {
        if (a->property(MENU_HELP_PROPERTY).toBool())
            probe->addSeparator();
        probe->addAction(a->text());
    }
    const int edge = probe->style()->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, probe);
    const std::vector<QAction *> placed = rowItems(probe);
    const int top = placed.empty() ? 0 : probe->actionGeometry(placed.front()).top();
    for (QAction *a : placed) {
        const QRect r = probe->actionGeometry(a);
        if (r.isEmpty() || r.top() != top || r.left() < edge || r.right() >= width - edge)
            return false;
    }
    return true;
}

QMenuBar *menuRow(Window *w, size_t index)
{
    while (w->menuRows.size() <= index) {
        auto *bar = new QMenuBar(w->widget);
        auto *style = new RightJustifyingStyle(QApplication::style()->name());
        style->setParent(bar);
        bar->setStyle(style);
        bar->installEventFilter(new RowCrossing(bar));
        bar->hide();
        w->menuRows.emplace_back(bar);
    }
    return w->menuRows[index];
}

} // namespace

int layoutMenuRows(Window *w, int width)
{
    std::vector<std::vector<QAction *>> rows;
    if (w->menu && w->widget) {
        const QMenuBar *first = menuRow(w, 0);
        for (QAction *item : w->menu->bar->actions()) {
            if (item->isSeparator())
                continue;
            // A desktop's global menu (where it takes the bar) has room for all.
            if (!rows.empty() && first->isNativeMenuBar()) {
                rows.back().push_back(item);
                continue;
            }
            if (!rows.empty()) {
                std::vector<QAction *> longer = rows.back();
                longer.push_back(item);
                if (fitOnOneRow(w, first, longer, width)) {
                    rows.back() = std::move(longer);
                    continue;
                }
            }
            rows.push_back({item});
        }
    }
    int top = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        QMenuBar *bar = menuRow(w, i);
        if (rowItems(bar) != rows[i])
            fillRow(bar, rows[i]);
        int height = bar->heightForWidth(width);
        if (height <= 0)
            height = bar->sizeHint().height();
        bar->setGeometry(0, top, width, height);
        bar->show();
        top += height;
    }
    for (size_t i = rows.size(); i < w->menuRows.size(); ++i)
        if (QMenuBar *bar = w->menuRows[i]) {
            bar->clear();
            bar->hide();
        }
    return top;
}

std::vector<QMenuBar *> menuRowsInUse(const Window *w)
{
    std::vector<QMenuBar *> rows;
    for (QMenuBar *bar : w->menuRows)
        if (bar && !bar->isHidden() && !bar->actions().isEmpty())
            rows.push_back(bar);
    return rows;
}
