/*
 * Finds desktop entries in the XDG folders, turns their Exec lines into argument vectors and
 * starts them, and asks xdg-mime for default applications. Starting an entry runs through the
 * pieces in turn: identifier to file, file to Exec value, Exec value to words, first word to a
 * program on PATH. Questions to xdg-mime go through a pipe with a time limit instead. Failures
 * come back as an empty optional, an empty vector or false.
 */
#include "platform/vendra/VDDesktop.h"

#include "platform/flint/FLErrors.h"
#include "platform/flint/FLProcesses.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that a child sees the current environment, including variables changed
// with setenv.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The order is the order of precedence, since the first folder that holds an identifier decides.
// An empty variable counts as unset; with neither XDG_DATA_HOME nor HOME only the system folders
// remain.
std::vector<fs::path> applicationFolders()
{
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        folders.emplace_back(fs::path(dataHome) / "applications");
    else if (home && *home)
        folders.emplace_back(fs::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty())
            folders.emplace_back(fs::path(dir) / "applications");
    return folders;
}

// The keys of the entry's "[Desktop Entry]" group.
std::optional<std::string> entryValue(const fs::path& file, const std::string& key)
{
    std::ifstream in(file);
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as those for extra actions, can have an Exec key of their own,
            // which must not be taken for the application's.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = line.substr(0, equals);
        // Spaces around the equals sign do not count: "Exec = true %u" gives the key "Exec" and
        // the value "true %u". For a value of blanks alone the search finds nothing and the erase
        // empties it, so the key still counts as present.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name != key)
            continue;
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return std::nullopt;
}

// A desktop identifier names a file, never a path.
bool plainIdentifier(const std::string& id)
{
    // The suffix is 8 characters long, so the size test asks for at least one character in front
    // of it.
    return !id.empty() && id.find('/') == std::string::npos && id != "." && id != ".." &&
           id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0;
}

} // namespace

std::optional<std::string> VDDesktopEntryPath(const std::string& desktopID)
{
    if (!plainIdentifier(desktopID))
        return std::nullopt;
    std::error_code error;
    for (const fs::path& folder : applicationFolders()) {
        const fs::path file = folder / desktopID;
        // With the error argument a missing or unreadable folder does not throw; the search goes
        // on with the next one.
        if (!fs::is_regular_file(file, error))
            continue;
        // The first entry of an identifier hides the later ones, shown or
        // not.
        if (entryValue(file, "Hidden").value_or("false") == "true" ||
            entryValue(file, "Type").value_or("") != "Application")
            return std::nullopt;
        return file.string();
    }
    return std::nullopt;
}

std::vector<std::string> VDExecArguments(const std::string& execLine, const std::vector<std::string>& arguments)
{
    // Split on spaces; double quotes hold spaces, and inside them a
    // backslash takes the next character as it is.
    std::vector<std::string> words;
    std::string word;
    // Kept apart from the word's text so that a pair of quotes with nothing between them still
    // yields an empty argument.
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < execLine.size(); ++i) {
        const char c = execLine[i];
        if (quoted) {
            if (c == '\\' && i + 1 < execLine.size())
                word += execLine[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // A quote may also open in the middle of a word: a"b c"d is the single word ab cd.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return {};
    if (inWord)
        words.push_back(word);

    std::vector<std::string> result;
    bool placed = false;
    for (const std::string& w : words) {
        // Only a word that is exactly the code can grow into several elements: "--compose %U --x"
        // with "a" and "b c" gives "--compose", "a", "b c", "--x". The inserted text is not
        // scanned for codes again.
        if (w == "%F" || w == "%U") {
            result.insert(result.end(), arguments.begin(), arguments.end());
            placed = true;
            continue;
        }
        if (w == "%i" || w == "%c" || w == "%k")
            continue;
        std::string out;
        bool dropped = false;
        for (size_t i = 0; i < w.size(); ++i) {
            // A percent sign at the very end of a word has no code after it and stays as it is.
            if (w[i] != '%' || i + 1 == w.size()) {
                out += w[i];
                continue;
            }
            const char code = w[++i];
            if (code == '%')
                out += '%';
            else if (code == 'f' || code == 'u') {
                placed = true;
                // With no arguments a word that is just "%f" disappears instead of leaving an
                // empty argument, while "--file=%f" stays as "--file=".
                if (arguments.empty())
                    dropped = out.empty() && i + 1 == w.size();
                else
                    out += arguments.front();
            }
            // Other field codes stand for nothing here.
        }
        if (!dropped)
            result.push_back(out);
    }
    if (!placed)
        result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

std::optional<std::string> VDFindProgram(const std::string& program)
{
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? std::optional<std::string>(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream list(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::error_code error;
    for (std::string dir; std::getline(list, dir, ':');) {
        // Empty elements of PATH are passed over, so they do not stand for the current folder.
        if (dir.empty())
            continue;
        const fs::path candidate = fs::path(dir) / program;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

std::optional<std::string> VDRunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                          int timeoutSeconds)
{
    const std::optional<std::string> found = VDFindProgram(program);
    if (!found)
        return std::nullopt;
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes as
    // its standard output does not carry the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The program sees the name it was asked for as its first argument, though the path that was
    // found is what runs. The pointers borrow from the caller's strings, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, found->c_str(), &actions, nullptr, argv.data(), environ);
    // The write end closes here too, even when the spawn failed: while this process held it, the
    // read below would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string output;
    // One deadline for the whole run: each pass waits only for what is left of it, so a program
    // that keeps printing, or a signal that interrupts the wait, cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd poller{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes mean that the writing side is closed, which is the normal end of the loop.
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    // The kill has to come before the wait, which would otherwise block on a program that is still
    // running. The wait is needed in either case, so that no zombie stays behind.
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Output read so far is dropped when the program was killed or failed, so callers do not
    // mistake a partial answer for a full one.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

std::optional<std::string> VDDefaultApplicationForType(const std::string& mimeType)
{
    std::optional<std::string> answer = VDRunForOutput("xdg-mime", {"query", "default", mimeType}, 20);
    if (!answer)
        return std::nullopt;
    // The first line; xdg-mime may list several identifiers with ';'.
    std::string id = answer->substr(0, answer->find_first_of("\n;"));
    // By now "a.desktop;b.desktop" has been cut to "a.desktop"; trailing blanks would make the
    // identifier fail its suffix test.
    while (!id.empty() && (id.back() == ' ' || id.back() == '\r'))
        id.pop_back();
    if (id.empty())
        return std::nullopt;
    return id;
}

bool VDStartProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    const std::optional<std::string> found = VDFindProgram(program);
    return found && FLLaunchProgram(*found, arguments) == noErr;
}

bool VDStartDesktopEntry(const std::string& desktopID, const std::vector<std::string>& arguments)
{
    const std::optional<std::string> file = VDDesktopEntryPath(desktopID);
    if (!file)
        return false;
    const std::optional<std::string> exec = entryValue(*file, "Exec");
    if (!exec)
        return false;
    std::vector<std::string> command = VDExecArguments(*exec, arguments);
    // No words come back for an unclosed quote or a blank Exec value.
    if (command.empty())
        return false;
    // Copied before the erase, which moves the remaining words down over the first one.
    const std::string program = command.front();
    command.erase(command.begin());
    return VDStartProgram(program, command);
}
