// Every key of the main settings file, with the folder and file names.
#pragma once
#include <string>

namespace keys {
inline constexpr const char* kFolder = "Pantrel";
inline constexpr const char* kPrefFile = "Pantrel.pref";

inline constexpr const char* Left = "Left";
inline constexpr const char* Top = "Top";
inline constexpr const char* Width = "Width";
inline constexpr const char* Height = "Height";
inline constexpr const char* NumPanes = "NumPanes";
inline constexpr const char* CaseSensitiveSort = "bCaseSensitiveSort";
inline constexpr const char* DateFormat = "DateFormat";
inline constexpr const char* ShowProgressBar = "ShowProgressBar";
inline constexpr const char* ShowHeader = "ShowHeader";
inline constexpr const char* ShowFooter = "ShowFooter";
inline constexpr const char* AlternateColors = "bAlternateColors";
inline constexpr const char* VerifyAfterCopy = "bVerifyAfterCopy";

// Colour key prefixes; the components append "Red", "Green", "Blue", "Alpha".
inline constexpr const char* Background = "bg";
inline constexpr const char* Text = "txt";
inline constexpr const char* SelectedText = "seltxt";
inline constexpr const char* SelectionBar = "sb";

inline constexpr const char* kDefaultDateFormat = "%D %R";

// "Pane0", "Pane1", ...
inline std::string Pane(int index) { return "Pane" + std::to_string(index); }
inline std::string PaneSort(int index) { return Pane(index) + "_Sort"; }
inline std::string PaneMode(int index) { return Pane(index) + "_Mode"; }
inline std::string PaneType(int index) { return Pane(index) + "_Type"; }
// "1" (the default) shows the names beginning with "." in the pane, "0" hides them.
inline std::string PaneDotNames(int index) { return Pane(index) + "_DotNames"; }
// A pane's history: the count of its places, the one shown, each place's text
// and the row selected there (percent-encoded).
inline std::string PaneHistory(int index) { return Pane(index) + "_History"; }
inline std::string PaneHistoryAt(int index) { return Pane(index) + "_HistoryAt"; }
inline std::string PaneHistoryPlace(int index, size_t place) { return PaneHistory(index) + std::to_string(place); }
inline std::string PaneHistoryRow(int index, size_t place) { return PaneHistoryPlace(index, place) + "_Row"; }
// "Column1" to "Column4".
inline std::string Column(int number) { return "Column" + std::to_string(number); }
} // namespace keys
