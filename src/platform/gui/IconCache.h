// 16 x 16 icons: the built-in ones are drawn by the program, file-type icons come
// from the icon theme, built once per type and shared by every row.
#pragma once
#include <QColor>
#include <QPixmap>
#include <QString>

struct FileType;

enum class BuiltinIcon { UpArrow, Folder, GenericFile, SeveralFiles };

constexpr int kIconSize = 16;

// GUI thread only.
const QPixmap& BuiltinIconPixmap(BuiltinIcon which);
const QPixmap& IconForType(const FileType* type);
// Chooses an installed icon theme when the session names none (GUI thread only).
void EnsureIconTheme();

// The background the lists draw their rows on. Theme icons are checked against
// it: a theme whose icons would hardly show on it (a dark theme's light icons on
// a light list, or the reverse) gives way to its matching variant ("-dark" /
// "-light" named alike) when one is installed, else to the built-in icons.
// The list colours themselves stay as the settings give them. GUI thread only.
void SetListBackground(const QColor& background);
// The theme IconForType draws from now ("" for the built-in icons).
QString ListIconTheme();
