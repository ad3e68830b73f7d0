// Reading the options and the recent-files list at start and writing them
// back after changes and at the end.
#include "settings/settings.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/core/testing.h"
#include "platform/core/text.h"
#include "platform/files/private_files.h"
#include "platform/files/profile.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/recent.h"

Settings settings;

void setOption(uint16_t Settings::*option, bool on)
{
    settings.*option = on ? 1 : 0;
}

bool toggleOption(uint16_t Settings::*option)
{
    setOption(option, settings.*option == 0);
    return settings.*option != 0;
}

void setWindowPosition(int left, int top)
{
    settings.posLeft = static_cast<int16_t>(left);
    settings.posTop = static_cast<int16_t>(top);
}

void setPanelFontChoice(int pointSize, int weight, int italic, int charSet, const char *face)
{
    settings.fontSize = static_cast<int16_t>(pointSize);
    settings.fontWeight = static_cast<int16_t>(weight);
    settings.fontItalic = static_cast<int16_t>(italic);
    settings.fontCharSet = static_cast<int16_t>(charSet);
    std::snprintf(settings.fontFace, sizeof settings.fontFace, "%s", face != nullptr ? face : "");
}

namespace {

constexpr const char *SETTINGS_SECTION = "Lumeta";
// Key names are short resource strings; one longer would be cut anyway.
constexpr int SETTINGS_KEY_SIZE = 16;
constexpr int SETTINGS_NUMBER_SIZE = 256;
constexpr int SETTINGS_VALUE_SIZE = 16;

std::string moduleOverride;

// The records as the last save wrote them, or tried to (or the load read
// them): what a change is told from.
struct SavedRecords {
    Settings options;
    std::array<RecentFile, RECENT_FILE_COUNT> recent;
};
SavedRecords lastSaved;

void rememberSaved()
{
    lastSaved.options = settings;
    lastSaved.recent = recentFiles;
}

bool loadKeyName(unsigned keyId, char (&key)[SETTINGS_KEY_SIZE])
{
    return LoadString(keyId, key, SETTINGS_KEY_SIZE) > 0;
}

std::string fileSection(int index)
{
    return "File" + std::to_string(index);
}

// The file beside the program: its path with the file name's extension, if
// any, replaced by ".ini". A dot in a directory name is not an extension.
std::string besideProgramFile(const std::string &module)
{
    const size_t slash = module.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = module.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    return (hasExtension ? module.substr(0, dot) : module) + ".ini";
}

// Names the settings file cannot hold as they are (a line break, bytes that
// are not UTF-8: the system allows both in file names) are stored escaped:
// this prefix, then the name with '%' and each such byte written as %XX (upper
// case hex). A value reads as escaped only when it is exactly the escaped
// form of a name that needed it, which holds at least one such byte; every
// other value reads as it stands. Entries stored before names were escaped
// were written as they stood and could hold no such byte, so one reads
// differently only if it began with this prefix and spelt one out as %0A or
// the like: stored paths are absolute ("/..."), apart from the odd name that
// could not be qualified.
constexpr std::string_view PATH_ESCAPE_PREFIX = "%escaped%";
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool storableAsIs(std::string_view name)
{
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           profile::isValidUtf8(name);
}

// Bytes of valid UTF-8 characters other than CR, LF, NUL and '%' stay; every
// other byte becomes %XX.
std::string escapedPath(std::string_view name)
{
    std::string out(PATH_ESCAPE_PREFIX);
    const auto escapeByte = [&](char c) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += HEX_DIGITS[b >> 4];
        out += HEX_DIGITS[b & 0xF];
    };
    size_t i = 0;
    while (i < name.size()) {
        const char c = name[i];
        if (c == '%' || c == '\r' || c == '\n' || c == '\0') {
            escapeByte(c);
            ++i;
            continue;
        }
        // The whole character starting here, if the bytes make one.
        size_t length = 0;
        for (size_t n = 1; n <= 4 && i + n <= name.size() && length == 0; ++n)
            if (profile::isValidUtf8(name.substr(i, n)))
                length = n;
        if (length == 0) {
            escapeByte(c);
            ++i;
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    return out;
}

int hexValue(char c)
{
    for (int v = 0; v < 16; ++v)
        if (HEX_DIGITS[v] == c)
            return v;
    return -1;
}

// The name value is the escaped form of, if it is exactly that form of a
// non-empty name.
bool unescapePath(std::string_view value, std::string &name)
{
    if (value.substr(0, PATH_ESCAPE_PREFIX.size()) != PATH_ESCAPE_PREFIX)
        return false;
    name.clear();
    for (size_t i = PATH_ESCAPE_PREFIX.size(); i < value.size(); ++i) {
        if (value[i] != '%') {
            name += value[i];
            continue;
        }
        const int high = i + 2 < value.size() ? hexValue(value[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(value[i + 2]) : -1;
        if (low < 0)
            return false;
        name += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return !name.empty() && escapedPath(name) == value;
}

// True when value is the escaped form of a name that needed escaping: one the
// file cannot hold, or one that would itself read as escaped. Each step
// shortens the text, so the walk ends.
bool readsAsEscaped(std::string_view value, std::string *name = nullptr)
{
    std::string current(value);
    std::string inner;
    bool first = true;
    while (unescapePath(current, inner)) {
        if (first && name)
            *name = inner;
        first = false;
        if (!storableAsIs(inner))
            return true;
        current = inner;
    }
    return false;
}

std::string storedPath(std::string_view name)
{
    return storableAsIs(name) && !readsAsEscaped(name) ? std::string(name) : escapedPath(name);
}

std::string pathFromStored(const std::string &value)
{
    std::string name;
    return readsAsEscaped(value, &name) ? name : value;
}

uint32_t readHexSetting(const char *section, unsigned keyId, const char *file)
{
    char text[SETTINGS_NUMBER_SIZE];
    readSettingString(section, keyId, "0", text, sizeof text, file);
    return parseHexSetting(text);
}

void writeNumber(const char *section, unsigned keyId, const char *format, auto value,
                 const char *file)
{
    char text[SETTINGS_VALUE_SIZE];
    std::snprintf(text, sizeof text, format, value);
    writeSetting(section, keyId, text, file);
}

// A loop's FROM,THRU,NAME: FROM and THRU in hexadecimal digits only (the
// same upper-case form the marks are written in, either case read), the name
// everything after the second comma, commas included.
bool parseLoopValue(std::string_view value, NamedLoop &loop)
{
    const auto hexField = [](std::string_view text, uint32_t &out) {
        if (text.empty() || text.size() > 8)
            return false;
        uint32_t v = 0;
        for (char c : text) {
            const int digit = hexValue(asciiUpper(c));
            if (digit < 0)
                return false;
            v = v << 4 | static_cast<uint32_t>(digit);
        }
        out = v;
        return true;
    };
    const size_t first = value.find(',');
    if (first == std::string_view::npos)
        return false;
    const size_t second = value.find(',', first + 1);
    if (second == std::string_view::npos)
        return false;
    NamedLoop read;
    if (!hexField(value.substr(0, first), read.fromMs) ||
        !hexField(value.substr(first + 1, second - first - 1), read.thruMs) ||
        read.fromMs > read.thruMs)
        return false;
    read.name = loopNameFrom(value.substr(second + 1));
    read.used = true;
    loop = std::move(read);
    return true;
}

void readLoops(const std::string &section, RecentFile &entry, const char *file)
{
    std::vector<char> text(profile::PROFILE_LINE_LIMIT + 1);
    for (int i = 0; i < LOOP_COUNT; ++i) {
        NamedLoop &loop = entry.loops[static_cast<size_t>(i)];
        loop = NamedLoop{};
        readSettingString(section.c_str(), IDS_KEY_LOOP_BASE + 1 + static_cast<unsigned>(i), "",
                          text.data(), static_cast<int>(text.size()), file);
        if (!parseLoopValue(text.data(), loop))
            loop.unread = text.data();
    }
}

// Every slot is written: the section held another entry's loops before the
// list reordered, and a free slot must not keep one of them. A free slot
// that kept a value it could not read writes that back.
void writeLoops(const std::string &section, const RecentFile &entry, const char *file)
{
    for (int i = 0; i < LOOP_COUNT; ++i) {
        const NamedLoop &loop = entry.loops[static_cast<size_t>(i)];
        const unsigned keyId = IDS_KEY_LOOP_BASE + 1 + static_cast<unsigned>(i);
        std::string value = loop.unread;
        if (loop.used) {
            char marks[2 * SETTINGS_VALUE_SIZE];
            std::snprintf(marks, sizeof marks, "%X,%X,", static_cast<unsigned>(loop.fromMs),
                          static_cast<unsigned>(loop.thruMs));
            value = marks + loop.name;
        }
        if (value.empty()) {
            writeSetting(section.c_str(), keyId, nullptr, file);
            continue;
        }
        // A name the file cannot hold (bytes that are not UTF-8, from a
        // hand-edited file) must not leave another entry's loop in the slot.
        char key[SETTINGS_KEY_SIZE];
        if (loadKeyName(keyId, key) &&
            !WritePrivateProfileString(section.c_str(), key, value.c_str(), file))
            WritePrivateProfileString(section.c_str(), key, nullptr, file);
    }
}

// True when file has at least one recent-files section with a key in it.
bool hasRecentFiles(const char *file)
{
    for (int i = 0; i < RECENT_FILE_COUNT; ++i) {
        char probe[7]; // a name list needs room for part of one name and two NULs
        if (GetPrivateProfileString(fileSection(i).c_str(), nullptr, "", probe, sizeof probe,
                                    file) != 0)
            return true;
    }
    return false;
}

void readRecentFiles(const char *file)
{
    // Room for any value a line can hold: a stored path is never cut, as the
    // cut one could name another file. One longer than a file name can be
    // stays whole in its entry, which opening then refuses, and is written
    // back as it was.
    std::vector<char> path(profile::PROFILE_LINE_LIMIT + 1);
    for (int i = 0; i < RECENT_FILE_COUNT; ++i) {
        const std::string section = fileSection(i);
        RecentFile &entry = recentFiles[static_cast<size_t>(i)];
        readSettingString(section.c_str(), IDS_KEY_PATH, "", path.data(),
                          static_cast<int>(path.size()), file);
        entry.path = pathFromStored(path.data());
        entry.fromMark = readHexSetting(section.c_str(), IDS_KEY_FROM, file);
        entry.thruMark = readHexSetting(section.c_str(), IDS_KEY_THRU, file);
        const uint32_t volume = readHexSetting(section.c_str(), IDS_KEY_VOLUME, file);
        entry.volumeLeft = static_cast<uint16_t>(volume & 0xFFFF);
        entry.volumeRight = static_cast<uint16_t>(volume >> 16);
        entry.speed =
            static_cast<uint16_t>(readSettingInt(section.c_str(), IDS_KEY_SPEED, 100, file));
        entry.lastCustomSpeed =
            static_cast<uint16_t>(readSettingInt(section.c_str(), IDS_KEY_OTHER, 0, file));
        readLoops(section, entry, file);
    }
}

void writeRecentFiles(const char *file)
{
    for (int i = 0; i < RECENT_FILE_COUNT; ++i) {
        const std::string section = fileSection(i);
        const RecentFile &entry = recentFiles[static_cast<size_t>(i)];
        if (entry.path.empty()) {
            WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
            continue;
        }
        // A path the file still cannot hold must not leave the old entry's
        // path under this entry's marks.
        char key[SETTINGS_KEY_SIZE];
        if (loadKeyName(IDS_KEY_PATH, key) &&
            !WritePrivateProfileString(section.c_str(), key, storedPath(entry.path).c_str(),
                                       file)) {
            WritePrivateProfileString(section.c_str(), nullptr, nullptr, file);
            continue;
        }
        const unsigned volume = static_cast<unsigned>(entry.volumeRight) << 16 |
                                static_cast<unsigned>(entry.volumeLeft);
        writeNumber(section.c_str(), IDS_KEY_FROM, "%X", static_cast<unsigned>(entry.fromMark),
                    file);
        writeNumber(section.c_str(), IDS_KEY_THRU, "%X", static_cast<unsigned>(entry.thruMark),
                    file);
        writeNumber(section.c_str(), IDS_KEY_VOLUME, "%X", volume, file);
        writeNumber(section.c_str(), IDS_KEY_SPEED, "%u", static_cast<unsigned>(entry.speed), file);
        writeNumber(section.c_str(), IDS_KEY_OTHER, "%u",
                    static_cast<unsigned>(entry.lastCustomSpeed), file);
        writeLoops(section, entry, file);
    }
}

// Settings are saved only in a folder of the user's that nobody else may
// write: in a shared base folder another user could have made it first and
// planted links for the save to write through. One that fails is not saved
// in (the window's creation says so); the profile functions still read what
// can be trusted in it.
bool settingsFolderRefused(const std::string &dir)
{
    files::FolderState state = files::FolderState::Unavailable;
    const int fd = files::openPrivateFolder(dir, false, &state);
    if (fd >= 0)
        ::close(fd);
    return state == files::FolderState::Refused;
}

} // namespace

int readSettingInt(const char *section, unsigned keyId, int defaultValue, const char *file)
{
    char key[SETTINGS_KEY_SIZE];
    if (!loadKeyName(keyId, key))
        return defaultValue;
    return static_cast<int>(GetPrivateProfileInt(section, key, defaultValue, file));
}

void readSettingString(const char *section, unsigned keyId, const char *defaultValue, char *buffer,
                       int size, const char *file)
{
    char key[SETTINGS_KEY_SIZE];
    if (!loadKeyName(keyId, key)) {
        const std::string_view fallback = defaultValue ? defaultValue : "";
        const size_t n = utf8PrefixLength(fallback, static_cast<size_t>(size) - 1);
        fallback.copy(buffer, n);
        buffer[n] = '\0';
        return;
    }
    GetPrivateProfileString(section, key, defaultValue, buffer, size, file);
}

void writeSetting(const char *section, unsigned keyId, const char *value, const char *file)
{
    char key[SETTINGS_KEY_SIZE];
    if (loadKeyName(keyId, key))
        WritePrivateProfileString(section, key, value, file);
}

uint32_t parseHexSetting(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    uint64_t value = 0;
    bool tooLarge = false;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned>(*p - '0');
        else if (*p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned>(*p - 'A' + 10);
        else
            break;
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFu) {
            tooLarge = true;
            value = 0xFFFFFFFFu; // keeps the product in range
        }
    }
    if (tooLarge)
        return 0xFFFFFFFFu;
    const auto result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

void loadSettings(int defaultLeft, int defaultTop)
{
    const std::string dir = GetWindowsDirectory();
    if (dir.empty())
        return;
    settings.refusedFolder = settingsFolderRefused(dir) ? dir : std::string();
    settings.writeFile = dir + (dir.back() == '/' ? "" : "/") + SETTINGS_SECTION + ".ini";
    const char *writeFile = settings.writeFile.c_str();

    // Flush first so the test below sees the file as it is on disk.
    WritePrivateProfileString(nullptr, nullptr, nullptr, writeFile);
    std::string readFile = settings.writeFile;
    char probe[7];
    if (GetPrivateProfileString(SETTINGS_SECTION, nullptr, "", probe, sizeof probe, writeFile) ==
        0) {
        const std::string module = moduleOverride.empty() ? GetModuleFileName() : moduleOverride;
        if (module.empty()) {
            rememberSaved();
            return;
        }
        readFile = besideProgramFile(module);
    }
    const char *file = readFile.c_str();
    const char *s = SETTINGS_SECTION;
    // The save writes the recent files over the write file's own. When the
    // options come from elsewhere (its [Lumeta] header is damaged, say) but
    // the write file has recent files, those are the ones to read, or the
    // save would delete every entry the user has.
    const char *recentFile =
        readFile != settings.writeFile && hasRecentFiles(writeFile) ? writeFile : file;

    settings.posLeft = static_cast<int16_t>(readSettingInt(s, IDS_KEY_POS_LEFT, defaultLeft, file));
    settings.posTop = static_cast<int16_t>(readSettingInt(s, IDS_KEY_POS_TOP, defaultTop, file));
    settings.extView = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_EXT_VIEW, 1, file));
    settings.speedCtrl = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_SPEED_CTRL, 1, file));
    settings.resumeVol = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_RESUME_VOL, 0, file));
    settings.topmost = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_TOPMOST, 0, file));
    settings.repeat = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_REPEAT, 0, file));
    settings.fontSize = static_cast<int16_t>(readSettingInt(s, IDS_KEY_FONT_SIZE, 0, file));
    settings.fontWeight = static_cast<int16_t>(readSettingInt(s, IDS_KEY_FONT_WEIGHT, 0, file));
    settings.fontItalic = static_cast<int16_t>(readSettingInt(s, IDS_KEY_FONT_ITALIC, 0, file));
    settings.fontCharSet = static_cast<int16_t>(readSettingInt(s, IDS_KEY_FONT_CHARSET, 0, file));
    readSettingString(s, IDS_KEY_FONT_FACE, "", settings.fontFace, sizeof settings.fontFace, file);
    settings.hideMenu = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_HIDE_MENU, 0, file));
    settings.keepPitch = static_cast<uint16_t>(readSettingInt(s, IDS_KEY_KEEP_PITCH, 0, file));
    std::vector<char> soundFont(profile::PROFILE_LINE_LIMIT + 1);
    readSettingString(s, IDS_KEY_SOUNDFONT, "", soundFont.data(),
                      static_cast<int>(soundFont.size()), file);
    settings.soundFont = soundFont.data();
    readRecentFiles(recentFile);

    // A window that would open off screen (a smaller display since the last
    // run) goes near the top left corner instead.
    const int x = settings.posLeft;
    const int y = settings.posTop;
    if (!(x >= -10 && x < GetSystemMetrics(SM_CXSCREEN) && y >= -10 &&
          y < GetSystemMetrics(SM_CYSCREEN))) {
        settings.posLeft = static_cast<int16_t>(GetSystemMetrics(SM_CXICON) - 10);
        settings.posTop = static_cast<int16_t>(GetSystemMetrics(SM_CYICON) - 10);
    }
    rememberSaved();
}

bool settingsChangedSinceSave()
{
    return !settings.writeFile.empty() &&
           (settings != lastSaved.options || recentFiles != lastSaved.recent);
}

bool saveSettings()
{
    if (settings.writeFile.empty())
        return true;
    rememberSaved();
    // A folder that is not the user's alone was refused at start, and said
    // so then: nothing is written there.
    if (!settings.refusedFolder.empty())
        return true;
    const char *file = settings.writeFile.c_str();
    const char *s = SETTINGS_SECTION;

    writeNumber(s, IDS_KEY_POS_LEFT, "%d", static_cast<int>(settings.posLeft), file);
    writeNumber(s, IDS_KEY_POS_TOP, "%d", static_cast<int>(settings.posTop), file);
    writeNumber(s, IDS_KEY_EXT_VIEW, "%d", static_cast<int>(static_cast<int16_t>(settings.extView)),
                file);
    writeNumber(s, IDS_KEY_SPEED_CTRL, "%d",
                static_cast<int>(static_cast<int16_t>(settings.speedCtrl)), file);
    writeNumber(s, IDS_KEY_RESUME_VOL, "%d",
                static_cast<int>(static_cast<int16_t>(settings.resumeVol)), file);
    writeNumber(s, IDS_KEY_TOPMOST, "%d", static_cast<int>(static_cast<int16_t>(settings.topmost)),
                file);
    writeNumber(s, IDS_KEY_REPEAT, "%d", static_cast<int>(static_cast<int16_t>(settings.repeat)),
                file);
    // With no font chosen, font keys already in the file stay as they are.
    if (settings.fontFace[0] != '\0') {
        writeNumber(s, IDS_KEY_FONT_SIZE, "%d", static_cast<int>(settings.fontSize), file);
        writeNumber(s, IDS_KEY_FONT_WEIGHT, "%d", static_cast<int>(settings.fontWeight), file);
        writeNumber(s, IDS_KEY_FONT_ITALIC, "%d", static_cast<int>(settings.fontItalic), file);
        writeNumber(s, IDS_KEY_FONT_CHARSET, "%d", static_cast<int>(settings.fontCharSet), file);
        writeSetting(s, IDS_KEY_FONT_FACE, settings.fontFace, file);
    }
    writeNumber(s, IDS_KEY_HIDE_MENU, "%d",
                static_cast<int>(static_cast<int16_t>(settings.hideMenu)), file);
    writeNumber(s, IDS_KEY_KEEP_PITCH, "%d",
                static_cast<int>(static_cast<int16_t>(settings.keepPitch)), file);
    writeRecentFiles(file);

    // One disk write for the whole save, replacing the file atomically.
    return WritePrivateProfileString(nullptr, nullptr, nullptr, file) != FALSE;
}

namespace testing_hooks {
void overrideSettingsModulePath(std::string path)
{
    moduleOverride = std::move(path);
}
} // namespace testing_hooks
