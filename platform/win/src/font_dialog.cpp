// The Font dialog on Qt's font dialog. Qt speaks points, the caller a
// LOGFONT in pixels of the owner's screen; the conversion both ways uses the
// owner's logical resolution, as GetDeviceCaps reports it.
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <algorithm>

#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"

namespace {
testing_hooks::ChooseFontHook chooseHook = nullptr;

// The face's own name for the font's weight and slant ("Book" where the
// face calls its regular style so). The dialog selects a style by name and,
// finding none called "Normal", took the first of the list, which could be
// "Oblique": OK on a font left as it was then made it italic.
QString styleNameOf(const QFont &font)
{
    const QString family = font.family();
    QString found;
    for (const QString &style : QFontDatabase::styles(family)) {
        // Qt counts an oblique style as upright; the panel as italic.
        const bool slanted = QFontDatabase::italic(family, style) ||
                             QFontDatabase::font(family, style, 12).style() != QFont::StyleNormal ||
                             style.contains("Oblique") || style.contains("Italic");
        if (slanted != font.italic() || QFontDatabase::weight(family, style) != font.weight())
            continue;
        // The plain width before a condensed or an expanded one.
        const bool plain = !style.contains("Condensed") && !style.contains("Expanded") &&
                           !style.contains("Narrow") && !style.contains("Wide");
        if (plain)
            return style;
        if (found.isEmpty())
            found = style;
    }
    return found;
}

QFont initialFont(const CHOOSEFONT &cf, int dpi)
{
    LOGFONT lf;
    if ((cf.Flags & CF_INITTOLOGFONTSTRUCT) && cf.lpLogFont)
        lf = *cf.lpLogFont;
    else
        GetObject(GetStockObject(SYSTEM_FONT), &lf);
    HFONT made = CreateFontIndirect(&lf);
    QFont font = made ? *qtFontOf(made) : QFont();
    DeleteObject(made);
    // The dialog lists point sizes; a font set in pixels would select none.
    if (font.pixelSize() > 0)
        font.setPointSizeF(font.pixelSize() * 72.0 / dpi);
    if (const QString style = styleNameOf(font); !style.isEmpty())
        font.setStyleName(style);
    return font;
}

// The panel keeps a face, a size, a weight and italics, nothing more: Qt's
// own dialog offers no effects (strikeout, underline) that would be lost,
// and a desktop's dialog, whose offers are its own, is not used.
void offerOnlyWhatIsKept(QFontDialog &dialog)
{
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    for (QCheckBox *effect : dialog.findChildren<QCheckBox *>()) {
        effect->hide();
        auto *box = qobject_cast<QGroupBox *>(effect->parentWidget());
        if (!box || box->isHidden())
            continue;
        // The sample beside the effects keeps the height the two shared.
        const int height = box->sizeHint().height();
        for (QGroupBox *other : dialog.findChildren<QGroupBox *>())
            if (other != box)
                other->setMinimumHeight(std::max(other->minimumHeight(), height));
        box->hide();
    }
}
} // namespace

namespace testing_hooks {
void interceptChooseFontDialog(ChooseFontHook hook)
{
    chooseHook = hook;
}
} // namespace testing_hooks

BOOL ChooseFont(CHOOSEFONT *cf)
{
    if (!cf || !cf->lpLogFont)
        return FALSE;
    if (chooseHook)
        return chooseHook(cf) ? TRUE : FALSE;
    if (!QApplication::instance() || sessionEnding())
        return FALSE;
    const int dpi = GetDeviceCaps(cf->hwndOwner, LOGPIXELSY);
    QWidget *parent = nullptr;
    if (Window *w = liveWindow(cf->hwndOwner); w && w->widget)
        parent = w->widget->window();

    QFontDialog dialog(initialFont(*cf, dpi), parent);
    dialog.setWindowTitle("Font");
    offerOnlyWhatIsKept(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return FALSE;
    const QFont chosen = dialog.selectedFont();
    const double points =
        chosen.pointSizeF() > 0 ? chosen.pointSizeF() : chosen.pixelSize() * 72.0 / dpi;
    const uint8_t charSet = cf->lpLogFont->lfCharSet;
    LOGFONT lf;
    lf.lfHeight = -qRound(points * dpi / 72.0);
    lf.lfWeight = chosen.weight();
    lf.lfItalic = chosen.italic() ? 1 : 0;
    lf.lfCharSet = charSet;
    copyFaceName(lf.lfFaceName, chosen.family());
    *cf->lpLogFont = lf;
    cf->iPointSize = qRound(points * 10);
    return TRUE;
}
