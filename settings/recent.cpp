// The recent-files list, the Open dialog and the path helpers.
#include "settings/recent.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "platform/core/text.h"
#include "platform/win/dialogs.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "res/strings.h"

std::array<RecentFile, RECENT_FILE_COUNT> recentFiles;

void setCurrentMarks(uint32_t fromMs, uint32_t thruMs)
{
    recentFiles[0].fromMark = fromMs;
    recentFiles[0].thruMark = thruMs;
}

void setCurrentVolume(uint16_t left, uint16_t right)
{
    recentFiles[0].volumeLeft = left;
    recentFiles[0].volumeRight = right;
}

void setCurrentSpeed(uint16_t speed)
{
    recentFiles[0].speed = speed;
}

void keepSpeedAsCustom()
{
    RecentFile &file = recentFiles[0];
    file.lastCustomSpeed = file.speed == 50 || file.speed == 100 ? 0 : file.speed;
}

void setCurrentLoop(int slot, NamedLoop loop)
{
    if (slot >= 0 && slot < LOOP_COUNT)
        recentFiles[0].loops[static_cast<size_t>(slot)] = std::move(loop);
}

namespace {

constexpr int RECENT_FILTER_SIZE = 256;

// The resource's last character separates descriptions and patterns; each
// one becomes a NUL, and the string's own terminator makes the final pair.
std::string filterListFrom(std::string_view resource)
{
    if (resource.empty())
        return {};
    // The separator may be a multi-byte character: it starts where a cut
    // before the last byte would.
    const std::string_view separator =
        resource.substr(utf8PrefixLength(resource, resource.size() - 1));
    std::string list;
    size_t at = 0;
    for (size_t found; (found = resource.find(separator, at)) != std::string_view::npos;
         at = found + separator.size()) {
        list.append(resource.substr(at, found - at));
        list.push_back('\0');
    }
    list.append(resource.substr(at));
    return list;
}

} // namespace

void enterRecentFile(std::string_view name)
{
    // An empty path marks a free entry; it names no file to remember.
    if (name.empty())
        return;
    size_t found = RECENT_FILE_COUNT;
    for (size_t i = 0; i < RECENT_FILE_COUNT; ++i) {
        if (recentFiles[i].path == name) {
            found = i;
            break;
        }
    }
    if (found == 0)
        return;
    const bool headInUse = !recentFiles[0].path.empty();
    if (found < RECENT_FILE_COUNT) {
        if (headInUse) {
            std::rotate(recentFiles.begin(), recentFiles.begin() + static_cast<long>(found),
                        recentFiles.begin() + static_cast<long>(found) + 1);
        } else {
            // The free head takes the entry; the entries after it close up.
            recentFiles[0] = recentFiles[found];
            std::move(recentFiles.begin() + static_cast<long>(found) + 1, recentFiles.end(),
                      recentFiles.begin() + static_cast<long>(found));
            recentFiles.back() = RecentFile{};
        }
        return;
    }
    if (headInUse)
        std::move_backward(recentFiles.begin(), recentFiles.end() - 1, recentFiles.end());
    recentFiles[0] = RecentFile{};
    recentFiles[0].path = std::string(name);
}

int firstFreeLoop(const RecentFile &file)
{
    int keeping = -1;
    for (int i = 0; i < LOOP_COUNT; ++i) {
        const NamedLoop &loop = file.loops[static_cast<size_t>(i)];
        if (loop.used)
            continue;
        if (loop.unread.empty())
            return i;
        if (keeping < 0)
            keeping = i;
    }
    return keeping;
}

std::string loopNameFrom(std::string_view name)
{
    std::string out;
    size_t at = 0;
    for (size_t count = 0; at < name.size() && count < LOOP_NAME_LIMIT; ++count) {
        const size_t length = std::min(utf8SequenceLength(name[at]), name.size() - at);
        const auto c = static_cast<unsigned char>(name[at]);
        if (length == 1 && (c < 0x20 || c == 0x7F))
            out += ' ';
        else
            out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

char currentFileName[FILE_NAME_SIZE] = {};

bool setCurrentFileName(std::string_view name)
{
    if (name.size() >= sizeof currentFileName)
        return false;
    std::memcpy(currentFileName, name.data(), name.size());
    currentFileName[name.size()] = '\0';
    return true;
}

void chooseFileToOpen(HWND mainWindow)
{
    char resource[RECENT_FILTER_SIZE];
    if (LoadString(IDS_OPEN_FILTER, resource, sizeof resource) <= 0)
        return;
    const std::string filter = filterListFrom(resource);

    char chosen[FILE_NAME_SIZE] = {};
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = mainWindow;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = sizeof chosen;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    ofn.lpstrDefExt = "WAV";

    const std::string initialDir = initialDirectoryFor(currentFileName);
    if (!initialDir.empty())
        ofn.lpstrInitialDir = initialDir.c_str();

    // An extension taken from a dotted directory name ("/my.dir/song") is
    // no file type; the dialog then offers the standard filters only.
    const std::string extension = fileExtension(currentFileName);
    std::string defaultExtension;
    std::string customFilter;
    if (!extension.empty() && extension.find('/') == std::string::npos) {
        if (equalsIgnoringAsciiCase(extension, "WAV") ||
            equalsIgnoringAsciiCase(extension, "MID")) {
            ofn.nFilterIndex = equalsIgnoringAsciiCase(extension, "WAV") ? 1 : 2;
            defaultExtension = asciiUpper(extension);
        } else {
            const std::string lower = asciiLower(extension);
            customFilter = asciiUpper(extension) + " files (*." + lower + ")|*." + lower + "|";
            std::replace(customFilter.begin(), customFilter.end(), '|', '\0');
            customFilter.push_back('\0');
            ofn.lpstrCustomFilter = customFilter.data();
            ofn.nMaxCustFilter = static_cast<DWORD>(customFilter.size());
            defaultExtension = lower;
        }
        ofn.lpstrDefExt = defaultExtension.c_str();
    }

    if (!GetOpenFileName(&ofn))
        return;
    if (setCurrentFileName(chosen))
        PostMessage(mainWindow, UM_OPEN_CURRENT, 0, OPEN_SHOW_ERRORS);
}

bool qualifyExistingPath(char *name, size_t size)
{
    if (!name || size == 0 || name[0] == '\0')
        return false;
    struct stat given {};
    // Only a regular file is one to open: a FIFO, a folder or a device is not.
    if (::stat(name, &given) != 0 || !S_ISREG(given.st_mode))
        return false;

    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error)
        return false;
    // Dropping "." and ".." is only safe when it names the same file: after
    // a symbolic link, ".." leads elsewhere than the lexical parent.
    std::string qualified = absolute.lexically_normal().string();
    struct stat normal {};
    if (::stat(qualified.c_str(), &normal) != 0 || normal.st_dev != given.st_dev ||
        normal.st_ino != given.st_ino)
        qualified = absolute.string();
    if (qualified.size() + 1 > size)
        return false;
    std::memcpy(name, qualified.c_str(), qualified.size() + 1);
    return true;
}

std::string fileExtension(std::string_view path)
{
    // '.' is never part of a multi-byte UTF-8 sequence, so a byte search
    // steps over whole characters.
    const size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

bool isShortcut(std::string_view path)
{
    return equalsIgnoringAsciiCase(fileExtension(path), "LNK");
}

uint32_t trackNumberFromName(std::string_view path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos)
        return 0;
    size_t start = dot;
    while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9')
        --start;
    uint32_t track = 0;
    for (size_t i = start; i < dot; ++i) {
        const uint32_t digit = static_cast<uint32_t>(path[i] - '0');
        // An absurd run of digits saturates rather than wrapping into a real
        // track number.
        if (track > (UINT32_MAX - digit) / 10)
            return UINT32_MAX;
        track = track * 10 + digit;
    }
    return track;
}

std::string initialDirectoryFor(std::string_view currentName)
{
    const size_t slash = currentName.find_last_of('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/"; // a file in the root directory
    return std::string(currentName.substr(0, slash));
}
