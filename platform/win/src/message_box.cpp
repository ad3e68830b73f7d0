// Message boxes, on Qt's, over the window that last had the user's
// attention; a test can catch them instead.
#include <QApplication>
#include <QMessageBox>
#include <string>
#include <vector>

#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"

namespace {

std::vector<testing_hooks::ShownBox> *boxSink = nullptr;

} // namespace

namespace testing_hooks {
void catchMessageBoxes(std::vector<ShownBox> *sink)
{
    boxSink = sink;
}
} // namespace testing_hooks

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type)
{
    if (boxSink) {
        boxSink->push_back({std::string(text), std::string(caption)});
        return IDOK;
    }
    // Nobody is left to click it: it counts as dismissed.
    if (sessionEnding())
        return IDOK;
    QWidget *parent = nullptr;
    if (Window *w = liveWindow(GetLastActivePopup(owner)); w && w->widget)
        parent = w->widget->window();
    if (QWidget *modal = QApplication::activeModalWidget())
        parent = modal;
    const auto icon = (type & MB_ICONEXCLAMATION) ? QMessageBox::Warning : QMessageBox::Information;
    QMessageBox box(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    box.exec();
    return IDOK;
}
