// Every message code the program defines, by number, for every layer that
// sends or handles commands (header only, beside the Message type it fills). Codes of the same number
// never reach the same receiver: 1000 to 1005 go to the overwrite window only from
// its own buttons, and to the main window only from its Windows menu.
#pragma once
#include "platform/Message.h"

#include <cstdint>

// Main-window commands (menus, pane context menu, function keys).
constexpr uint32_t ID_FILE_OPEN = 100;
constexpr uint32_t ID_FILE_GETSPACE = 102;
constexpr uint32_t ID_FILE_ABOUT = 105;
constexpr uint32_t ID_FILE_FOLDER = 106;
constexpr uint32_t ID_FILE_RENAME = 107;
constexpr uint32_t ID_FILE_TRASH = 108;
constexpr uint32_t ID_NAV_UP = 110;
constexpr uint32_t ID_NAV_LEFT = 111;
constexpr uint32_t ID_NAV_RIGHT = 112;
constexpr uint32_t ID_NAV_DOWN = 113;
constexpr uint32_t ID_NAV_HOTLIST = 114;
constexpr uint32_t ID_NAV_BACK = 115;
constexpr uint32_t ID_NAV_FORWARD = 116;
constexpr uint32_t ID_NAV_HISTORY = 117;
constexpr uint32_t ID_VIEW_ADDFILE = 120;
constexpr uint32_t ID_VIEW_REMFILE = 121;
constexpr uint32_t ID_VIEW_REVERT = 122;
constexpr uint32_t ID_VIEW_QUERY = 123;
constexpr uint32_t ID_VIEW_FTP = 124;
constexpr uint32_t ID_VIEW_DFTP = 125;
constexpr uint32_t ID_VIEW_PREFS = 127;
constexpr uint32_t ID_VIEW_TREE = 129;
constexpr uint32_t ID_APPS_TRACKER = 130;
constexpr uint32_t ID_APPS_TERMINAL = 131;
constexpr uint32_t ID_APPS_TERMINALHERE = 133;
constexpr uint32_t ID_HELP_INDEX = 139;
constexpr uint32_t ID_HELP_KEYS = 140;
constexpr uint32_t ID_FILE_IDENTIFY = 141;
constexpr uint32_t ID_FILE_GETINFO = 142;
constexpr uint32_t ID_VIEW_REMTREE = 143;
constexpr uint32_t ID_FILE_DELETE = 144;
constexpr uint32_t ID_FILE_CHECKSUM = 150;
constexpr uint32_t ID_FILE_VERIFY = 151;
constexpr uint32_t ID_FILE_PASTE = 170;
constexpr uint32_t ID_FILE_OPENTRASH = 171;
constexpr uint32_t ID_FILE_RESTORE = 172;
constexpr uint32_t ID_FILE_MULTIRENAME = 152;
constexpr uint32_t ID_FILE_UNDORENAME = 153;
constexpr uint32_t ID_FILE_COMPARE = 154;
constexpr uint32_t ID_FILE_SYNC = 155;
constexpr uint32_t ID_FILE_SPLIT = 156;
constexpr uint32_t ID_FILE_JOIN = 157;
constexpr uint32_t ID_ADDON_RUN = 613;
constexpr uint32_t ID_VIEW_ZIP = 616;
constexpr uint32_t ID_VIEW_ZOOM = 620;
// The focused pane's quick filter, hidden files and typed path.
constexpr uint32_t ID_VIEW_FILTER = FourCC('q', 'f', 'l', 't');
constexpr uint32_t ID_VIEW_HIDDEN = FourCC('d', 'o', 't', 's');
constexpr uint32_t ID_NAV_TYPEPATH = FourCC('t', 'p', 't', 'h');
constexpr uint32_t ID_WINDOW_PANE1 = 1000; // to ID_WINDOW_PANE10 = 1009
constexpr uint32_t ID_WINDOW_PANE10 = 1009;

// Dialog buttons of the FTP windows; FTP pane disconnect.
constexpr uint32_t ID_DLG_OK = 203;
constexpr uint32_t ID_DLG_CANCEL = 204;
constexpr uint32_t ID_FTP_NEW = 205;
constexpr uint32_t ID_FTP_EDIT = 206;
constexpr uint32_t ID_FTP_DELETE = 207;
constexpr uint32_t ID_FTP_DISCONNECT = 208;

// Transfer window buttons.
constexpr uint32_t ID_XFER_PAUSE = 300;
constexpr uint32_t ID_XFER_STOP = 301;

// Pane and list notifications, rename field.
constexpr uint32_t ID_PANE_CHANGED = 500;
constexpr uint32_t ID_FTP_REFRESH = 511;
constexpr uint32_t ID_RENAME_DONE = 513;

// Between lists, panes, windows and the options window.
constexpr uint32_t ID_COLUMN_RESIZED = 600;
constexpr uint32_t ID_QUERY_RESULTS = 601;
constexpr uint32_t ID_FTP_CONNECT = 602;
constexpr uint32_t ID_FTP_STATUS = 603;
constexpr uint32_t ID_XFER_DOWNLOAD = 604;
constexpr uint32_t ID_RENAME_CANCEL = 605;
constexpr uint32_t ID_XFER_DELETE = 606;
constexpr uint32_t ID_PROGRESS_START = 607;
constexpr uint32_t ID_PROGRESS_STOP = 608;
constexpr uint32_t ID_PROGRESS_STEP = 609;
constexpr uint32_t ID_PROGRESS_MAX = 610;
constexpr uint32_t ID_PREFS_CHANGED = 614;
constexpr uint32_t ID_XFER_PACK = 615;
constexpr uint32_t ID_XFER_UNPACK = 618;
constexpr uint32_t ID_XFER_CHECKSUM = 630;
constexpr uint32_t ID_XFER_VERIFY = 631;
constexpr uint32_t ID_XFER_RENAME = 632;
constexpr uint32_t ID_XFER_COMPARE = 633;
constexpr uint32_t ID_XFER_SYNC = 634;
constexpr uint32_t ID_XFER_SPLIT = 635;
constexpr uint32_t ID_XFER_JOIN = 636;
constexpr uint32_t ID_TREE_SELECT = 621;
constexpr uint32_t ID_OPTIONS_COLOR = 623;
constexpr uint32_t ID_OPTIONS_COLORTARGET = 624;

// Answers of the overwrite window.
constexpr uint32_t ID_OVER_OVERWRITE = 1000;
constexpr uint32_t ID_OVER_OVERWRITEALL = 1001;
constexpr uint32_t ID_OVER_OVERWRITEOLDER = 1002;
constexpr uint32_t ID_OVER_SKIP = 1003;
constexpr uint32_t ID_OVER_SKIPALL = 1004;
constexpr uint32_t ID_OVER_CANCEL = 1005;
// "Resume": continue the existing entry, a shorter start of the source (offered
// by the transfers that can resume).
constexpr uint32_t ID_OVER_RESUME = 1006;

// Query window controls.
constexpr uint32_t ID_QUERY_START = 2057;
constexpr uint32_t ID_QUERY_HELP = 2059;
constexpr uint32_t ID_QUERY_HOURS = 2060;
constexpr uint32_t ID_QUERY_DAYS = 2061;
constexpr uint32_t ID_QUERY_WEEKS = 2062;
constexpr uint32_t ID_QUERY_YEARS = 2063;
constexpr uint32_t ID_QUERY_SIZE_EQ = 2070;
constexpr uint32_t ID_QUERY_SIZE_GT = 2071;
constexpr uint32_t ID_QUERY_SIZE_LT = 2072;
constexpr uint32_t ID_QUERY_BYTES = 2080;
constexpr uint32_t ID_QUERY_KILOBYTES = 2081;
constexpr uint32_t ID_QUERY_MEGABYTES = 2082;
constexpr uint32_t ID_QUERY_CONTAINS = 2090;
constexpr uint32_t ID_QUERY_ISNOT = 2091;
constexpr uint32_t ID_QUERY_IS = 2092;
constexpr uint32_t ID_QUERY_STARTS = 2093;
constexpr uint32_t ID_QUERY_ENDS = 2094;
constexpr uint32_t ID_QUERY_DATEBOX = 2095;
constexpr uint32_t ID_QUERY_VOLUME = 3000;

// Options window.
constexpr uint32_t ID_OPTIONS_SAVE = 3500;
constexpr uint32_t ID_OPTIONS_HELP = 3501;
constexpr uint32_t ID_OPTIONS_DATEFORMAT = 3502;

// Modal prompt and viewer.
constexpr uint32_t ID_MODAL_OK = FourCC('m', 'D', 'O', 'K');
constexpr uint32_t ID_MODAL_CANCEL = FourCC('m', 'D', 'C', 'L');
constexpr uint32_t ID_VIEWER_OPEN = FourCC('o', 'p', 'e', 'n');
constexpr uint32_t ID_VIEWER_WRAP = FourCC('w', 'r', 'a', 'p');
constexpr uint32_t ID_VIEWER_EDGE = FourCC('e', 'd', 'g', 'e');
constexpr uint32_t ID_VIEWER_FIT = FourCC('t', 'f', 'i', 't');
constexpr uint32_t ID_VIEWER_SCALE = FourCC('s', 'c', 'a', 'l');
