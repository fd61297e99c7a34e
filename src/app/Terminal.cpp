#include "app/Terminal.h"

#include "platform/Alerts.h"
#include "platform/Launcher.h"

namespace {
constexpr const char* kAlertTitle = "Hey";
constexpr const char* kAlertButton = "Damn!";
} // namespace

bool configure_argv(std::string* program)
{
    std::string found = FindTerminal();
    if (found.empty()) {
        Alert(kAlertTitle, "Couldn't locate the terminal", {kAlertButton}, AlertType::Info);
        return false;
    }
    *program = found;
    return true;
}

int LaunchTerminal(const std::string& program, const std::string& folder)
{
    LaunchRequest request;
    request.program = program;
    // The terminal's shell starts in its working folder; FOLDER_PATH carries the
    // same folder for a login shell that reads the profile snippet.
    request.workingFolder = folder;
    request.environment.emplace_back(kFolderPathVariable, folder);
    // A terminal that ends at once (it cannot reach the display, a bad option in its
    // configuration) would otherwise show nothing at all.
    auto onEarlyExit = [program](const EarlyExit& exit) {
        const std::string how = exit.signal != 0 ? "was ended by signal " + std::to_string(exit.signal)
                                                 : "ended at once with exit status " + std::to_string(exit.exitCode);
        Alert(kAlertTitle, std::string("Couldn't launch the terminal") + "\n\n" + program + " " + how + ".",
            {kAlertButton}, AlertType::Info);
    };
    if (folder.empty() || Launch(request, onEarlyExit) != B_OK) {
        Alert(kAlertTitle, "Couldn't launch the terminal", {kAlertButton}, AlertType::Info);
        return -1;
    }
    return 1;
}

status_t OpenTerminal(const std::string& folder)
{
    std::string program;
    if (!configure_argv(&program))
        return B_ENTRY_NOT_FOUND;
    return LaunchTerminal(program, folder) == 1 ? B_OK : B_ERROR;
}

status_t OpenTracker(const std::string& folder)
{
    return OpenInFileBrowser(folder);
}
