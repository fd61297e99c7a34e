// The lists' default colours from the desktop's palette. A dark theme (text
// lighter than the list background) gives the list background, text and
// selection bar of the palette; marked text keeps its red. A light theme keeps
// the settings' own defaults. Files that hold colours keep them (GetPrefColor).
#pragma once

class QPalette;

// Hands the palette's colours to GetPrefColor. GUI thread.
void UseDesktopPalette(const QPalette& palette);
