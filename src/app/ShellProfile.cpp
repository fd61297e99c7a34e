/*
 * Adds a fixed snippet to the user's shell profile once. SetupTerminal finds the home folder and
 * calls InstallProfileSnippet, which reads the whole profile and appends only when the exact text
 * is absent, so repeated starts leave the file unchanged.
 */
#include "app/ShellProfile.h"

#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kProfileSnippet = "if [ \"$FOLDER_PATH\" != \"\" ]; then \n"
                                    "    cd \"$FOLDER_PATH\" \n"
                                    "    unset -v FOLDER_PATH \n"
                                    " else \n"
                                    "    cd \"$HOME\" \n"
                                    " fi \n";

namespace {
constexpr mode_t kProfileMode = 0644;

} // namespace

// The match is byte for byte, trailing spaces included. Changing the snippet's text would make
// profiles holding the old one get a second.
bool ProfileContainsSnippet(const std::string& content)
{
    return content.find(kProfileSnippet) != std::string::npos;
}

status_t InstallProfileSnippet(const std::string& home)
{
    if (home.empty())
        return B_BAD_VALUE;
    const std::string path = JoinPath(home, kProfileName);
    // One descriptor serves for reading and appending: reading starts at the beginning, while
    // writes go to the end. The mode matters only when the file is created.
    const UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kProfileMode));
    if (!file.Valid())
        return StatusFromErrno(errno);
    struct stat st;
    if (fstat(file.Get(), &st) != 0)
        return StatusFromErrno(errno);
    // A folder, device or pipe under this name is refused before anything is read or written.
    if (!S_ISREG(st.st_mode))
        return B_BAD_VALUE;

    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return StatusFromErrno(errno);
        if (n == 0)
            break;
        content.append(buffer, size_t(n));
    }
    if (ProfileContainsSnippet(content))
        return B_OK;

    std::string addition;
    // An empty profile needs no leading newline.
    if (!content.empty() && content.back() != '\n')
        addition = "\n";
    addition += kProfileSnippet;
    // O_APPEND: the snippet lands at the end even if the file grew meanwhile.
    if (!WriteAll(file.Get(), addition))
        return B_FILE_ERROR;
    return B_OK;
}

void SetupTerminal()
{
    const std::string home = HomeFolder();
    // Without a real home folder, no profile is touched.
    if (home.empty() || home == "/")
        return;
    (void)InstallProfileSnippet(home);
}
