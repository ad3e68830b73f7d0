// Fonts: a handle is a Qt font with the LOGFONT it was made from. The stock
// system font is Qt's general font; pixel sizes are set explicitly, so a
// font measures the same on every screen and the layout units follow it.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "platform/core/testing.h"
#include "platform/core/text.h"
#include "platform/win/src/qt_window.h"

struct FontObject {
    QFont font;
    LOGFONT logFont;
    bool stock = false;
};

namespace {

// Beyond this a panel of 54 characters would not fit on any screen; Qt
// would still make such a font, so the limit is ours.
constexpr int MAX_FONT_HEIGHT = 1024;
constexpr int WINDOWS_DPI = 96;

int forcedHeight = 0;
int forcedAveCharWidth = 0;
int forcedLeading = 0;
int forcedDpi = 0;

bool terminated(const char (&face)[LF_FACESIZE])
{
    return std::memchr(face, '\0', LF_FACESIZE) != nullptr;
}

} // namespace

void copyFaceName(char (&face)[LF_FACESIZE], const QString &family)
{
    const std::string utf8 = family.toStdString();
    // A cut in the middle of a character would name no face at all.
    const size_t n = utf8PrefixLength(utf8, LF_FACESIZE - 1);
    std::memcpy(face, utf8.data(), n);
    face[n] = '\0';
}

int averageLetterWidth(const QFontMetrics &metrics)
{
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return std::max(1, (letters / 26 + 1) / 2);
}

namespace {

QFont::Weight qtWeight(int weight)
{
    return weight <= 0 ? QFont::Normal : static_cast<QFont::Weight>(std::min(weight, 1000));
}

// The pixel size whose cell (ascent + descent) is at most `cell` high.
int pixelSizeForCell(QFont font, int cell)
{
    int size = cell;
    while (size > 1) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cell)
            break;
        --size;
    }
    return size;
}

int screenDpi(HWND window)
{
    const QScreen *screen = nullptr;
    if (Window *w = liveWindow(window); w && w->widget)
        screen = w->widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : WINDOWS_DPI;
}

FontObject &stockSystemFont()
{
    static FontObject *stock = [] {
        auto *f = new FontObject;
        f->stock = true;
        f->font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        int pixels = f->font.pixelSize();
        if (pixels <= 0)
            pixels = qRound(f->font.pointSizeF() * screenDpi(nullptr) / 72.0);
        f->font.setPixelSize(std::max(1, pixels));
        f->logFont.lfHeight = -f->font.pixelSize();
        f->logFont.lfWeight = f->font.weight();
        f->logFont.lfItalic = f->font.italic() ? 1 : 0;
        f->logFont.lfCharSet = DEFAULT_CHARSET;
        copyFaceName(f->logFont.lfFaceName, f->font.family());
        return f;
    }();
    return *stock;
}

} // namespace

namespace testing_hooks {
void forceTextMetrics(int height, int aveCharWidth, int externalLeading)
{
    forcedHeight = height;
    forcedAveCharWidth = aveCharWidth;
    forcedLeading = externalLeading;
}
void forceLogPixelsY(int dotsPerInch)
{
    forcedDpi = dotsPerInch;
}
} // namespace testing_hooks

const QFont *qtFontOf(HFONT font)
{
    return font ? &font->font : nullptr;
}

HFONT GetStockObject(int object)
{
    if (object != SYSTEM_FONT || !QApplication::instance())
        return nullptr;
    return &stockSystemFont();
}

BOOL GetObject(HFONT font, LOGFONT *logFont)
{
    if (!font || !logFont)
        return FALSE;
    *logFont = font->logFont;
    return TRUE;
}

HFONT CreateFontIndirect(const LOGFONT *lf)
{
    if (!lf || !QApplication::instance() || !terminated(lf->lfFaceName))
        return nullptr;
    if (lf->lfHeight < -MAX_FONT_HEIGHT || lf->lfHeight > MAX_FONT_HEIGHT || lf->lfWeight < 0 ||
        lf->lfWeight > 1000)
        return nullptr;
    QFont font = stockSystemFont().font;
    if (lf->lfFaceName[0])
        font.setFamily(QString::fromUtf8(lf->lfFaceName));
    font.setWeight(qtWeight(lf->lfWeight));
    font.setItalic(lf->lfItalic != 0);
    if (lf->lfHeight < 0)
        font.setPixelSize(-lf->lfHeight);
    else if (lf->lfHeight > 0)
        font.setPixelSize(pixelSizeForCell(font, lf->lfHeight));
    auto *made = new FontObject;
    made->font = font;
    made->logFont = *lf;
    return made;
}

BOOL DeleteObject(HFONT font)
{
    if (!font || font->stock)
        return FALSE;
    delete font;
    return TRUE;
}

BOOL GetTextMetrics(HWND, HFONT font, TEXTMETRIC *tm)
{
    if (!font || !tm)
        return FALSE;
    if (forcedHeight > 0) {
        *tm = TEXTMETRIC{forcedHeight, forcedAveCharWidth, forcedLeading};
        return TRUE;
    }
    const QFontMetrics fm(font->font);
    tm->tmHeight = fm.height();
    // The panel is laid out in this width: its labels fit the boxes the
    // layout gives them, as the dialogs' texts fit theirs.
    tm->tmAveCharWidth = averageLetterWidth(fm);
    tm->tmExternalLeading = std::max(0, fm.leading());
    return TRUE;
}

int GetDeviceCaps(HWND window, int index)
{
    if (index != LOGPIXELSY)
        return 0;
    return forcedDpi > 0 ? forcedDpi : screenDpi(window);
}
