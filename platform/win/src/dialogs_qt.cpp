// The Open dialog on Qt's file dialog.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"

namespace {

testing_hooks::OpenFileHook openHook = nullptr;
DWORD lastError = 0;

struct Filter {
    QString description;
    QString patterns; // as given: "*.wav;*.mid"
};

// Qt's own dialog (not a desktop's) lists the files in a detail view whose
// columns keep fixed widths, which cut a size, a type or a date in the
// middle: each column but the name takes its contents' width, and the name
// the rest, so the dialog must be wide enough for all.
void fitDetailColumns(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>("treeView");
    if (!view || !view->header())
        return;
    QHeaderView *header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const int wanted = dialog.fontMetrics().averageCharWidth() * 110;
    dialog.resize(std::max(dialog.sizeHint().width(), wanted), dialog.sizeHint().height());
}

// Reads pairs of NUL-terminated texts up to the empty one.
std::vector<Filter> readPairs(const char *list, size_t limit)
{
    std::vector<Filter> filters;
    if (!list)
        return filters;
    size_t i = 0;
    while (i < limit && list[i]) {
        const char *desc = list + i;
        i += std::strlen(desc) + 1;
        if (i >= limit || !list[i])
            break;
        const char *pattern = list + i;
        i += std::strlen(pattern) + 1;
        filters.push_back({QString::fromUtf8(desc), QString::fromUtf8(pattern)});
    }
    return filters;
}

// File names here are case-sensitive but the patterns come from a system
// where they were not: "*.wav" has to find "SONG.WAV" too.
QString caseFreePattern(const QString &pattern)
{
    if (pattern == "*.*")
        return "*";
    QString out;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QString("[%1%2]").arg(c.toLower()).arg(c.toUpper());
        else
            out += c;
    }
    return out;
}

// "Description (patterns)": Qt reads the patterns from the last brackets
// and, with HideNameFilterDetails, shows only the description.
QString qtFilter(const Filter &f)
{
    QStringList patterns;
    for (const QString &p : f.patterns.split(';', Qt::SkipEmptyParts))
        patterns << caseFreePattern(p.trimmed());
    return f.description + " (" + patterns.join(' ') + ")";
}

} // namespace

namespace testing_hooks {
void interceptOpenFileDialog(OpenFileHook hook)
{
    openHook = hook;
}
} // namespace testing_hooks

DWORD CommDlgExtendedError()
{
    return lastError;
}

BOOL GetOpenFileName(OPENFILENAME *ofn)
{
    lastError = 0;
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0)
        return FALSE;
    if (openHook)
        return openHook(ofn) ? TRUE : FALSE;
    // Nobody is left to choose: as if cancelled.
    if (!QApplication::instance() || sessionEnding())
        return FALSE;

    std::vector<Filter> filters = readPairs(ofn->lpstrFilter, SIZE_MAX);
    std::vector<Filter> custom;
    if (ofn->lpstrCustomFilter)
        custom = readPairs(ofn->lpstrCustomFilter, ofn->nMaxCustFilter);
    QStringList names;
    if (!custom.empty())
        names << qtFilter(custom.front());
    for (const Filter &f : filters)
        names << qtFilter(f);

    QWidget *parent = nullptr;
    if (Window *w = liveWindow(ofn->hwndOwner); w && w->widget)
        parent = w->widget->window();
    QFileDialog dialog(parent, QString::fromUtf8(ofn->lpstrTitle ? ofn->lpstrTitle : "Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((ofn->Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!names.isEmpty())
        dialog.setNameFilters(names);
    if (ofn->lpstrInitialDir && ofn->lpstrInitialDir[0])
        dialog.setDirectory(QString::fromUtf8(ofn->lpstrInitialDir));
    if (ofn->lpstrDefExt && ofn->lpstrDefExt[0])
        dialog.setDefaultSuffix(QString::fromUtf8(ofn->lpstrDefExt));
    if (ofn->lpstrFile[0])
        dialog.selectFile(QString::fromUtf8(ofn->lpstrFile));

    // Index 0 picks the custom filter when there is one.
    const size_t base = custom.empty() ? 0 : 1;
    int selected = 0;
    if (ofn->nFilterIndex == 0)
        selected = 0;
    else if (ofn->nFilterIndex <= filters.size())
        selected = static_cast<int>(base + ofn->nFilterIndex - 1);
    if (selected < names.size())
        dialog.selectNameFilter(names[selected]);

    fitDetailColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return FALSE;
    const std::string chosen =
        QFileInfo(dialog.selectedFiles().front()).absoluteFilePath().toStdString();
    // A name that does not fit is refused whole; a cut name would open
    // another file or none.
    if (chosen.size() + 1 > ofn->nMaxFile) {
        lastError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, chosen.c_str(), chosen.size() + 1);
    // With the details hidden Qt may answer with the description alone.
    const QString selectedName = dialog.selectedNameFilter();
    int chosenFilter = static_cast<int>(names.indexOf(selectedName));
    for (int i = 0; chosenFilter < 0 && i < names.size(); ++i) {
        const Filter &f = static_cast<size_t>(i) < base ? custom.front() : filters[i - base];
        if (f.description.trimmed() == selectedName.trimmed())
            chosenFilter = i;
    }
    if (chosenFilter >= 0)
        ofn->nFilterIndex = static_cast<DWORD>(chosenFilter) < base
                                ? 0
                                : static_cast<DWORD>(chosenFilter - static_cast<int>(base) + 1);
    return TRUE;
}
