// Dialogs 102, 114, 116, 117 and 118: About, Custom Speed, Information,
// Buffer Size and Save Loop, in dialog units.
#include "res/dialogs.h"

#include <iterator>

#include "platform/win/dialogs.h"
#include "res/messages.h"

namespace {

// Describes the program's dialogs as constant tables and opens them by resource id. Each item
// array lists one dialog's controls, and DIALOGS joins the arrays to an id, a frame and a title.
// DialogBox finds the row and passes its template to DialogBoxIndirect along with the caller's
// owner and procedure. A new dialog therefore needs an item array and a row in DIALOGS, but no new
// code.
constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME;
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD PUSH_BUTTON = CHILD | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD DEFAULT_BUTTON = CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD LEFT_TEXT = CHILD | SS_LEFT;
// ES_AUTOHSCROLL lets the text grow longer than the visible field.
constexpr DWORD EDIT_FIELD = CHILD | WS_TABSTOP | ES_AUTOHSCROLL;

// "ｷｬﾝｾﾙ": the cancel button's half-width caption.
constexpr const char *CANCEL_TEXT = "ｷｬﾝｾﾙ";

// Each row gives class, text, id, style, x, y, width and height; the icon row adds its icon id. A
// null text marks a control without fixed wording. The name spans 30 to 130 and the line below it
// 5 to 155, so both centre on 80.
constexpr DialogItemTemplate ABOUT_ITEMS[] = {
    {"button", "OK", IDOK, DEFAULT_BUTTON, 55, 65, 55, 15},
    {"static", "waveform audio player", IDC_STATIC, CHILD | SS_CENTER, 5, 25, 150, 8},
    {"static", nullptr, IDC_STATIC, CHILD | SS_ICON, 10, 10, 18, 20, IDI_MAIN},
    // Beside the icon, centred over the line below it.
    {"static", nullptr, IDC_ABOUT_NAME, CHILD | SS_CENTER, 30, 12, 100, 8},
};

constexpr DialogItemTemplate CUSTOM_SPEED_ITEMS[] = {
    {"edit", nullptr, IDC_SPEED_EDIT, EDIT_FIELD, 40, 9, 24, 11},
    {"button", "OK", IDOK, PUSH_BUTTON, 90, 5, 50, 14},
    {"button", CANCEL_TEXT, IDCANCEL, PUSH_BUTTON, 90, 22, 50, 14},
    {"static", "Speed:", IDC_STATIC, LEFT_TEXT, 10, 10, 30, 10},
    {"static", "%", IDC_STATIC, LEFT_TEXT, 65, 10, 10, 8},
    {"static", nullptr, IDC_SPEED_RANGE, LEFT_TEXT, 30, 25, 45, 10},
};

// Labels start at 5 and are 60 wide, so the values begin at 65. The upper values end at 110, clear
// of the buttons at 115. The format and buffer values may run on to 175 because their rows, at 50
// and 60, lie below the tempo text, which ends at 48.
constexpr DialogItemTemplate INFO_ITEMS[] = {
    {"button", "OK", IDOK, DEFAULT_BUTTON, 115, 5, 60, 14},
    {"static", "Sampling Rate:", IDC_STATIC, LEFT_TEXT, 5, 10, 60, 8},
    {"static", nullptr, IDC_INFO_SAMPLE_RATE, LEFT_TEXT, 65, 10, 45, 8},
    {"static", "Sample Size:", IDC_STATIC, LEFT_TEXT, 5, 20, 60, 8},
    {"static", nullptr, IDC_INFO_SAMPLE_SIZE, LEFT_TEXT, 65, 20, 45, 8},
    {"static", "Channel:", IDC_STATIC, LEFT_TEXT, 5, 30, 60, 8},
    {"static", nullptr, IDC_INFO_CHANNELS, LEFT_TEXT, 65, 30, 45, 8},
    {"static", "Wave Format:", IDC_STATIC, LEFT_TEXT, 5, 50, 60, 8},
    {"static", nullptr, IDC_INFO_FORMAT, LEFT_TEXT, 65, 50, 110, 8},
    {"static", "Buffer Size:", IDC_STATIC, LEFT_TEXT, 5, 60, 60, 8},
    {"static", nullptr, IDC_INFO_BUFFER, LEFT_TEXT, 65, 60, 110, 8},
    {"button", "Calc Tempo", IDC_CALC_TEMPO_BUTTON, PUSH_BUTTON, 115, 22, 60, 14},
    {"static", "(select 16 beats!)", IDC_INFO_TEMPO, LEFT_TEXT, 115, 40, 65, 8},
};

constexpr DialogItemTemplate BUFFER_SIZE_ITEMS[] = {
    {"edit", nullptr, IDC_BUFFER_SIZE_EDIT, EDIT_FIELD, 35, 9, 30, 11},
    {"button", "OK", IDOK, PUSH_BUTTON, 100, 5, 50, 14},
    {"button", CANCEL_TEXT, IDCANCEL, PUSH_BUTTON, 100, 23, 50, 14},
    {"static", "Size:", IDC_STATIC, LEFT_TEXT, 10, 10, 20, 10},
    {"static", "kBytes", IDC_STATIC, LEFT_TEXT, 70, 10, 25, 8},
};

constexpr DialogItemTemplate SAVE_LOOP_ITEMS[] = {
    {"edit", nullptr, IDC_LOOP_NAME_EDIT, EDIT_FIELD, 35, 9, 100, 11},
    {"button", "OK", IDOK, DEFAULT_BUTTON, 145, 5, 50, 14},
    {"button", CANCEL_TEXT, IDCANCEL, PUSH_BUTTON, 145, 22, 50, 14},
    {"static", "Name:", IDC_STATIC, LEFT_TEXT, 10, 10, 25, 10},
};

// Pairs a resource id with its template, since the template itself carries no id.
struct DialogResource {
    int id;
    DialogTemplate dialog;
};

// std::size keeps each count in step with its array, so adding a control changes only the array.
constexpr DialogResource DIALOGS[] = {
    {IDD_ABOUT, {DIALOG_STYLE, 30, 5, 162, 87, "About", ABOUT_ITEMS, std::size(ABOUT_ITEMS)}},
    {IDD_CUSTOM_SPEED,
     {DIALOG_STYLE, 40, 40, 147, 46, "Custom Speed", CUSTOM_SPEED_ITEMS,
      std::size(CUSTOM_SPEED_ITEMS)}},
    {IDD_INFO, {DIALOG_STYLE, 5, 5, 182, 76, "Information", INFO_ITEMS, std::size(INFO_ITEMS)}},
    {IDD_BUFFER_SIZE,
     {DIALOG_STYLE, 40, 5, 157, 46, "Buffer Size", BUFFER_SIZE_ITEMS,
      std::size(BUFFER_SIZE_ITEMS)}},
    {IDD_SAVE_LOOP,
     {DIALOG_STYLE, 40, 40, 202, 42, "Save Loop", SAVE_LOOP_ITEMS, std::size(SAVE_LOOP_ITEMS)}},
};

} // namespace

int DialogBox(int resourceId, HWND owner, DLGPROC proc)
{
    // The first matching row wins, so ids must stay unique.
    for (const DialogResource &r : DIALOGS)
        if (r.id == resourceId)
            return DialogBoxIndirect(r.dialog, owner, proc);
    // No row matched: no dialog opens and proc is not called.
    return -1;
}
