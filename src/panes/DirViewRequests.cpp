// Requests of the directory list that reach other programs: the text editor.
#include "panes/DirView.h"
#include "platform/Launcher.h"

namespace {
// The desktop text editors tried in turn; xdg-open is the last resort.
constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "pluma", "xed",
    "featherpad", "leafpad"};
} // namespace

void DirView::OpenInEditor()
{
    std::vector<std::string> files;
    for (int row : RowsToActOn()) {
        const std::string path = PathOfRow(row);
        struct stat st;
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    if (files.empty())
        return;
    for (const char* editor : kEditors) {
        if (!FindProgram(editor).empty()) {
            Launch({editor, files, {}, {}});
            return;
        }
    }
    for (const auto& file : files)
        LaunchPreferredApp(file);
}
