// 16 x 16 icons: the built-in ones are drawn by the program, file-type icons come
// from the icon theme, built once per type and shared by every row.
#pragma once
#include <QPixmap>

struct FileType;

enum class BuiltinIcon { UpArrow, Folder, GenericFile, SeveralFiles };

constexpr int kIconSize = 16;

// GUI thread only.
const QPixmap& BuiltinIconPixmap(BuiltinIcon which);
const QPixmap& IconForType(const FileType* type);
// Chooses an installed icon theme when the session names none (GUI thread only).
void EnsureIconTheme();
