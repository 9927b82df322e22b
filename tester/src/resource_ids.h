// SPDX-License-Identifier: MIT
// Resource numbers of QUILLET: menus, dialogs, controls and commands. Controls and commands are
// found by these numbers (objectName and the "commandId" property), by the program and its tests.
#pragma once

namespace quillet {

// Menus, icons, bitmaps and document templates.
enum Resource : int {
    IDR_MAINFRAME = 128, // menu 128, program icon, toolbar bitmap, accelerator table
    IDR_SMTPTYPE = 129,  // menu 129, the compose document type
};

// Dialog templates.
enum Dialog : int {
    IDD_ABOUTBOX = 100,
    IDD_SMTP_FORM = 101,
    IDD_MAIL_SETUP = 130,
    IDD_RESULT = 132,
    IDD_MAIL_NUMBER = 133,
    IDD_MAIL_MESSAGE = 134,
    IDD_OPEN_MAIL_FILE = 135,
    IDD_INPUT = 140,
};

// Controls.
enum Control : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDC_MESSAGE = 1000,
    IDC_TO = 1001,
    IDC_CC = 1002,
    IDC_BCC = 1003,
    IDC_SUBJECT = 1004,
    IDC_SMTP_HOST = 1005,
    IDC_POP3_HOST = 1006,
    IDC_DOMAIN = 1007,
    IDC_SMTP_ID = 1008,
    IDC_POP3_ID = 1009,
    IDC_POP3_PASSWD = 1010,
    IDC_MAIL_LOG = 1011,
    IDC_LIST = 1012,
    IDC_RESULT = 1013, // also the number edit of dialog 133 and the prompt of dialog 140
    IDC_DATE = 1017,
    IDC_FROM = 1018,
    IDC_BROWSE = 1019,
    IDC_FILE_NAME = 1020,
    IDC_USER_NAME = 1023,
    IDC_VERSION = 1024,
    IDC_GET_PART_HEADERS = 1027,
    IDC_GET_HEADER_FIELD = 1028,
    IDC_GET_HEADER_TYPE = 1029,
    IDC_GET_PARM_VALUE = 1030,
    IDC_INPUT_VALUE = 1031,
    IDC_DECODE_NESTED = 1032,
    IDC_SMTP_SECURITY = 1040, // the "Secure connection" group of MAIL SETUP
    IDC_POP3_SECURITY = 1041,
    IDC_SMTP_USER = 1042,
    IDC_SMTP_PASSWD = 1043,
    IDC_CA_FILE = 1044,
};

// Commands of the menus, accelerators and toolbar.
enum Command : int {
    ID_SEND = 32772,
    ID_SETUP = 32773,
    ID_SEND_MAIL = 32775,
    ID_MAIL_BOX_STATUS = 32776,
    ID_LIST_MAIL = 32777,
    ID_RETRIEVE_MAIL = 32778,
    ID_LAST_MAIL_READ = 32780,
    ID_DELETE_MAIL = 32781,
    ID_OPEN_MAIL_FILE = 32782,
    ID_ATTACH_FILE = 32783,
    ID_RETRIEVE_TO_FILE = 32784,
    ID_TRACE_ON = 32785,
    ID_TRACE_OFF = 32786,
    ID_QUICK_SCAN_MAIL = 32787,

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57608,
    ID_FILE_MRU_FILE1 = 57616, // to 57619: the four recent files
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

constexpr int kRecentFileCount = 4;

} // namespace quillet
