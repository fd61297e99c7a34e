// The About box.
#pragma once
#include <string>

inline constexpr const char* kAboutTitle = "About Pantrel";
inline constexpr const char* kAboutButton = "Big Deal";
inline constexpr const char* kProgramVersion = "v0.71";
// The maker's line and contact addresses shown in the box.
inline constexpr const char* kAboutMaker = "Written by the Pantrel developers, 2026";
inline constexpr const char* kAboutEmail = "pantrel@example.org";
inline constexpr const char* kAboutWeb = "https://example.org/pantrel";

// "Pantrel v0.71", the maker's line and the contact lines.
std::string AboutText();

// Shows the About box (an information alert with the one button "Big Deal").
void DoAboutBox();
