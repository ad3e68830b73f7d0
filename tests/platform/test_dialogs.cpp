// The Open dialog on Qt's file dialog, driven as a user would drive it, and
// what the Font dialog offers.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "tests/support/test_env.h"

namespace {

struct Seen {
    QStringList filters;
    QString selectedFilter;
    QString directory;
};

// Once the dialog runs: note what it offers, choose `file`, accept.
void answerDialog(Seen *seen, const QString &file)
{
    // The timer has to be queued before GetOpenFileName, which blocks until the dialog closes; its
    // zero delay lets the lambda run inside the dialog's own event loop. `file` is copied, but
    // `seen` is a bare pointer and must outlive that call.
    QTimer::singleShot(0, [seen, file] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen->filters = dialog->nameFilters();
        seen->selectedFilter = dialog->selectedNameFilter();
        seen->directory = dialog->directory().absolutePath();
        dialog->selectFile(file);
        // QFileDialog declares accept() protected, so the call goes through QDialog's public one;
        // being virtual, it still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// Pairs of description and pattern, each string ended by a null; the literal's own terminator adds
// the second null that closes the list. It stays a char array because a std::string built from it
// would stop at the first null.
const char FILTERS[] = "WAVE files (*.wav)\0*.wav\0all files (*.*)\0*.*\0";

TEST(OpenDialog, OffersTheFiltersAndReturnsTheFullName)
{
    const std::string dir = testenv::makeTempDir();
    const std::string song = dir + "/Song.WAV";
    testenv::writeFile(song, std::string("RIFF"));
    char custom[] = "XYZ files (*.xyz)\0*.xyz\0";

    struct Case {
        DWORD filterIndex;
        const char *customFilter;
        // The place in the offered list. nFilterIndex counts from 1 within FILTERS, and 0 picks
        // the custom filter. A custom filter goes first and shifts the rest: index 2 is place 1
        // without it and place 2 with it.
        int expectedSelected;
    } cases[] = {{1, nullptr, 0}, {2, nullptr, 1}, {0, custom, 0}, {2, custom, 2}};
    for (const Case &c : cases) {
        char file[4096] = {};
        OPENFILENAME ofn{};
        ofn.lpstrFilter = FILTERS;
        ofn.lpstrCustomFilter = const_cast<char *>(c.customFilter);
        ofn.nMaxCustFilter = c.customFilter ? sizeof custom : 0;
        ofn.nFilterIndex = c.filterIndex;
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrInitialDir = dir.c_str();
        ofn.Flags = OFN_FILEMUSTEXIST;
        Seen seen;
        answerDialog(&seen, QString::fromStdString(song));
        ASSERT_TRUE(GetOpenFileName(&ofn)) << c.filterIndex;
        EXPECT_STREQ(file, song.c_str());
        ASSERT_EQ(seen.filters.size(), c.customFilter ? 3 : 2);
        // Qt shows (and answers with) the description only.
        EXPECT_TRUE(seen.filters[c.expectedSelected].startsWith(seen.selectedFilter))
            << seen.selectedFilter.toStdString();
        EXPECT_TRUE(seen.filters[0].startsWith(c.customFilter ? "XYZ files" : "WAVE files"));
        EXPECT_EQ(seen.directory.toStdString(), dir);
        EXPECT_EQ(ofn.nFilterIndex, c.filterIndex);
    }
}

// The detail view shows each file's size, type and date whole, and its
// columns together fit the view: none is cut in the middle.
TEST(OpenDialog, ItsColumnsShowSizeTypeAndDateWhole)
{
    const std::string dir = testenv::makeTempDir();
    testenv::writeFile(dir + "/a long name for a song.wav", std::string(317000, 'x'));
    char file[4096] = {};
    OPENFILENAME ofn{};
    ofn.lpstrFilter = FILTERS;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = dir.c_str();
    bool looked = false;
    auto *poll = new QTimer;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *view = dialog ? dialog->findChild<QTreeView *>("treeView") : nullptr;
        if (!view)
            return;
        // The folder is read in the background; give it up to 5 s.
        const QModelIndex root = view->rootIndex();
        if (view->model()->rowCount(root) == 0 && waited.elapsed() < 5000)
            return;
        poll->stop();
        ASSERT_EQ(view->model()->rowCount(root), 1);
        QHeaderView *header = view->header();
        for (int c = 1; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            EXPECT_GE(header->sectionSize(c),
                      static_cast<QAbstractItemView *>(view)->sizeHintForColumn(c))
                << "column " << c;
        }
        EXPECT_LE(header->length(), view->viewport()->width());
        looked = true;
        dialog->reject();
    });
    poll->start(10);
    EXPECT_FALSE(GetOpenFileName(&ofn));
    delete poll;
    EXPECT_TRUE(looked);
}

TEST(OpenDialog, RefusesANameThatDoesNotFit)
{
    const std::string dir = testenv::makeTempDir();
    const std::string song = dir + "/a.wav";
    testenv::writeFile(song, std::string("RIFF"));
    char file[16] = {};
    OPENFILENAME ofn{};
    ofn.lpstrFilter = FILTERS;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST;
    // Guards the premise: if the temporary path were short enough to fit, the refusal below would
    // prove nothing.
    ASSERT_GT(song.size(), sizeof file);
    Seen seen;
    answerDialog(&seen, QString::fromStdString(song));
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_STREQ(file, "");
}

TEST(OpenDialog, HookAnswersInsteadOfTheDialog)
{
    testing_hooks::interceptOpenFileDialog([](OPENFILENAME *ofn) {
        std::strcpy(ofn->lpstrFile, "/x/y.wav");
        return true;
    });
    char file[64] = {};
    OPENFILENAME ofn{};
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    EXPECT_TRUE(GetOpenFileName(&ofn));
    // The hook outlasts the call, so it is taken out here; otherwise a later test in this process
    // would get its answer instead of a dialog.
    testing_hooks::interceptOpenFileDialog(nullptr);
    EXPECT_STREQ(file, "/x/y.wav");
}

// The panel keeps face, size, weight and italics: the dialog offers no
// effects that it would drop, and OK on the font it opened on answers that
// font (not the first style of its face, which may be oblique).
TEST(FontDialog, OffersNoEffectsThePanelWouldDropAndOkKeepsTheFont)
{
    // A face whose regular style is called "Book", and whose first style
    // in the dialog's list is oblique.
    struct Case {
        int weight;
        uint8_t italic;
    } cases[] = {{400, 0}, {400, 1}, {700, 0}};
    for (const Case &c : cases) {
        LOGFONT lf{};
        lf.lfHeight = -12;
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic;
        std::strcpy(lf.lfFaceName, "DejaVu Sans");
        CHOOSEFONT cf{};
        cf.lStructSize = 46;
        cf.lpLogFont = &lf;
        cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
        QStringList offered;
        bool looked = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFontDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                if (box->isVisibleTo(dialog))
                    offered << box->text();
            looked = true;
            dialog->accept();
        });
        const LOGFONT before = lf;
        ASSERT_TRUE(ChooseFont(&cf)) << c.weight << " " << int{c.italic};
        EXPECT_TRUE(looked);
        EXPECT_TRUE(offered.isEmpty()) << offered.join(", ").toStdString();
        EXPECT_EQ(cf.iPointSize, 90);
        EXPECT_STREQ(lf.lfFaceName, before.lfFaceName);
        EXPECT_EQ(lf.lfItalic, before.lfItalic) << c.weight << " " << int{c.italic};
        EXPECT_EQ(lf.lfWeight, before.lfWeight) << c.weight << " " << int{c.italic};
        EXPECT_EQ(lf.lfHeight, before.lfHeight);
    }
}

} // namespace
