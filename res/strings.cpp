// The string table: messages, the Open dialog's filter, the settings key
// names and the display names of wave format tags (at their base + tag).
#include "res/strings.h"

#include <cstring>
#include <string_view>

#include "platform/core/text.h"
#include "platform/win/win.h"

namespace {

// Maps numeric ids to fixed text and serves it through LoadString, which searches the table in
// order and copies the match into the caller's buffer. Message text, the Open dialog's filter,
// settings key names and wave format names share one id space, so each new id must avoid the
// others' ranges. The settings code looks up a key's name here before each keyed read or write,
// which makes those strings part of the settings file's format. The table is constant and keeps no
// state between calls.
struct StringEntry {
    unsigned id;
    // Must not be null: LoadString builds a string_view from it, which measures the text up to its
    // NUL.
    const char *text;
};

// Order matters only where two entries have the same id: the earlier one wins. Format ids start at
// 32 and interleave with the key ids. Tag 0x0026 gives 70 and tag 0x0030 gives 80, which leaves 71
// to 79 for Loop1 to Loop9. An entry for tag 0x0003 would get 35, already the id of FontFace. Key
// names must stay under 16 bytes to fit the settings code's buffer, and renaming one orphans
// values already saved under the old name. The filter must end with its separator, because the
// Open dialog code takes the last character as the one to split on.
constexpr StringEntry STRINGS[] = {
    {IDS_NO_RESOURCES, "システムリソースが足りません"},
    {IDS_STARTUP_FAILED, "起動に失敗しました"},
    {IDS_CANNOT_PLAY, "Lumetaが再生できないメディア／トラックです"},
    {IDS_NO_SHORTCUTS, "Lumetaはショートカットを開くことができません"},
    {IDS_NOT_RELEASED, "リソースを解放できませんでした。できればLumetaを再起動してください。"},
    {IDS_DEVICE_OPEN_ERROR, "デバイスのオープン中にエラーが発生しました"},
    {IDS_WAV_READ_ERROR, "WAV読み込みエラー"},
    {IDS_DEVICE_ERROR, "デバイスとの交信中にエラーが発生しました。リソースを解放していない可能性が"
                       "あるので、できればLumetaを再起動してください。"},
    {IDS_DEVICE_TIMEOUT, "デバイスとの交信中にタイムアウトが発生しました。リソースを解放していない"
                         "可能性があるので、できればLumetaを再起動してください。"},
    {IDS_ENTER_NUMBER, "正しい数値を入力してください"},
    {IDS_ENTER_PERCENT, "パーセントを入力してください"},
    {IDS_IMPOSSIBLE, "ムリです"},
    {IDS_ABSURD, "ムチャです"},
    {IDS_WAVE_OUTPUT_ERROR, "ウェーブオーディオ出力中にエラーが発生しました"},
    {IDS_LOOPS_FULL, "ループは九つまでです。どれかを削除してから保存してください"},
    {IDS_SETTINGS_NOT_SAVED,
     "設定を保存できませんでした。フォルダ %s に書き込めるか、ディスクに"
     "空きがあるか確かめてください。次に設定を変えたときにもう一度保存します。"},
    {IDS_SETTINGS_FOLDER_REFUSED,
     "設定フォルダ「%s」はあなた専用のフォルダではない（ほかのユーザーのもの"
     "か、ほかのユーザーも書き込める）ため、設定を保存しません"},
    {IDS_SOUNDFONT_SETTING,
     "SoundFont は設定ファイル %s の [Lumeta] セクションに SoundFont=パス と書いても指定できます"},
    {IDS_OPEN_FILTER, "WAVE files (*.wav)|*.wav|MIDI files (*.mid)|*.mid|all files (*.*)|*.*|"},
    {IDS_KEY_POS_LEFT, "PosLeft"},
    {IDS_KEY_POS_TOP, "PosTop"},
    {IDS_KEY_EXT_VIEW, "ExtView"},
    {IDS_KEY_SPEED_CTRL, "SpeedCtrl"},
    {IDS_KEY_RESUME_VOL, "ResumeVol"},
    {IDS_KEY_TOPMOST, "Topmost"},
    {IDS_KEY_REPEAT, "Repeat"},
    {IDS_KEY_FONT_SIZE, "FontSize"},
    {IDS_KEY_FONT_WEIGHT, "FontWeight"},
    {IDS_KEY_FONT_ITALIC, "FontItalic"},
    {IDS_KEY_FONT_CHARSET, "FontCharSet"},
    {IDS_KEY_FONT_FACE, "FontFace"},
    {IDS_KEY_PATH, "Path"},
    {IDS_KEY_FROM, "From"},
    {IDS_KEY_THRU, "Thru"},
    {IDS_KEY_VOLUME, "Volume"},
    {IDS_KEY_SPEED, "Speed"},
    {IDS_KEY_OTHER, "Other"},
    {IDS_KEY_HIDE_MENU, "HideMenu"},
    {IDS_KEY_KEEP_PITCH, "KeepPitch"},
    {IDS_KEY_SOUNDFONT, "SoundFont"},
    {IDS_KEY_LOOP_BASE + 1, "Loop1"},
    {IDS_KEY_LOOP_BASE + 2, "Loop2"},
    {IDS_KEY_LOOP_BASE + 3, "Loop3"},
    {IDS_KEY_LOOP_BASE + 4, "Loop4"},
    {IDS_KEY_LOOP_BASE + 5, "Loop5"},
    {IDS_KEY_LOOP_BASE + 6, "Loop6"},
    {IDS_KEY_LOOP_BASE + 7, "Loop7"},
    {IDS_KEY_LOOP_BASE + 8, "Loop8"},
    {IDS_KEY_LOOP_BASE + 9, "Loop9"},
    // Wave format tags.
    {IDS_FORMAT_TAG_BASE + 0x0000, "unknown"},
    {IDS_FORMAT_TAG_BASE + 0x0001, "PCM"},
    {IDS_FORMAT_TAG_BASE + 0x0002, "Microsoft ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0005, "CVSD"},
    {IDS_FORMAT_TAG_BASE + 0x0006, "CCITT A-Law"},
    {IDS_FORMAT_TAG_BASE + 0x0007, "CCITT μ-Law"},
    {IDS_FORMAT_TAG_BASE + 0x0010, "OKI ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0011, "IMA/DVI ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0012, "VideoLogic"},
    {IDS_FORMAT_TAG_BASE + 0x0013, "Sierra ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0014, "CCITT G.723 ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0015, "DIGISTD"},
    {IDS_FORMAT_TAG_BASE + 0x0016, "DigiFix"},
    {IDS_FORMAT_TAG_BASE + 0x0017, "Dialogic OKI ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0020, "Yamaha  ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0021, "Speech Compression"},
    {IDS_FORMAT_TAG_BASE + 0x0022, "DSP Group TRUESPEECH"},
    {IDS_FORMAT_TAG_BASE + 0x0023, "ECHO SC-1"},
    {IDS_FORMAT_TAG_BASE + 0x0024, "AudioFile AF36"},
    {IDS_FORMAT_TAG_BASE + 0x0025, "APTX"},
    {IDS_FORMAT_TAG_BASE + 0x0026, "AudioFile AF10"},
    {IDS_FORMAT_TAG_BASE + 0x0030, "Dolby Labs AC-2"},
    {IDS_FORMAT_TAG_BASE + 0x0031, "GSM610"},
    {IDS_FORMAT_TAG_BASE + 0x0033, "ADPCME"},
    {IDS_FORMAT_TAG_BASE + 0x0034, "Control Resources Ltd. VQLPC"},
    {IDS_FORMAT_TAG_BASE + 0x0035, "DSP Solutions REAL"},
    {IDS_FORMAT_TAG_BASE + 0x0036, "DSP Solutions ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0037, "Control Resources Ltd. CR10"},
    {IDS_FORMAT_TAG_BASE + 0x0038, "Natural MicroSystems"},
    {IDS_FORMAT_TAG_BASE + 0x0040, "CCITT G.721 ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0050, "MPEG-1 Audio"},
    {IDS_FORMAT_TAG_BASE + 0x0200, "Creative ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x0202, "Creative FastSpeech 8"},
    {IDS_FORMAT_TAG_BASE + 0x0203, "Creative FastSpeech 10"},
    {IDS_FORMAT_TAG_BASE + 0x0300, "Fujitsu FM Towns SND"},
    {IDS_FORMAT_TAG_BASE + 0x1000, "Olivetti GSM"},
    {IDS_FORMAT_TAG_BASE + 0x1001, "Olivetti ADPCM"},
    {IDS_FORMAT_TAG_BASE + 0x1002, "Olivetti CELP"},
    {IDS_FORMAT_TAG_BASE + 0x1003, "Olivetti SBC"},
    {IDS_FORMAT_TAG_BASE + 0x1004, "Olivetti OPR"},
};

} // namespace

// Returns the number of bytes copied, not characters, without the terminating NUL. Callers treat 0
// as failure: the settings code then uses the default or skips the write, and the Open dialog is
// not shown.
int LoadString(UINT id, char *buffer, int size)
{
    // Rejecting sizes below 1 also keeps size - 1 from turning into a huge size_t further down.
    if (!buffer || size <= 0)
        return 0;
    for (const StringEntry &e : STRINGS) {
        if (e.id != id)
            continue;
        // One byte is held back for the NUL. With size 12, the four three-byte characters of
        // IDS_IMPOSSIBLE (12 bytes) have a limit of 11, so three characters, 9 bytes, are copied.
        const std::string_view text(e.text);
        // Cut before a character, never inside one.
        const size_t n = utf8PrefixLength(text, static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        // A shortened text is not reported as such; the result is just the smaller count.
        return static_cast<int>(n);
    }
    // An unknown id still leaves a valid empty string, so a caller that ignores the result doesn't
    // read stale bytes.
    buffer[0] = '\0';
    return 0;
}
