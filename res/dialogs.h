// Dialog resources: their ids, and the ids of the controls that the dialog
// procedures read and write.
#pragma once

constexpr int IDD_ABOUT = 102;
constexpr int IDD_CUSTOM_SPEED = 114;
constexpr int IDD_INFO = 116;
constexpr int IDD_BUFFER_SIZE = 117;
constexpr int IDD_SAVE_LOOP = 118;

// A text that nobody addresses.
constexpr int IDC_STATIC = -1;
// About: the program's name and version.
constexpr int IDC_ABOUT_NAME = 1013;
// Custom Speed.
constexpr int IDC_SPEED_EDIT = 1001;
constexpr int IDC_SPEED_RANGE = 1002;
// Information.
constexpr int IDC_INFO_SAMPLE_SIZE = 1003;
constexpr int IDC_INFO_CHANNELS = 1004;
constexpr int IDC_INFO_FORMAT = 1005;
constexpr int IDC_INFO_SAMPLE_RATE = 1007;
constexpr int IDC_INFO_BUFFER = 1009;
constexpr int IDC_INFO_TEMPO = 1010;
constexpr int IDC_CALC_TEMPO_BUTTON = 1011;
// Buffer Size.
constexpr int IDC_BUFFER_SIZE_EDIT = 1008;
// Save Loop.
constexpr int IDC_LOOP_NAME_EDIT = 1012;
