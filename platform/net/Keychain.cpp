/*
 * Stores and looks up passwords by service and account, in the desktop keyring through libsecret
 * or, when none answers, in a private file. KeyringRuns makes that choice once, and lookups and
 * additions both follow it, so one process does not switch between the two stores. In the file
 * case each operation reads all entries under gFileLock, and an addition writes the whole file
 * anew and renames it into place.
 */
#include "platform/net/Keychain.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace torvel::net {
namespace {

// Static, so the returned pointer stays valid. Lookup and store must use the same schema and
// attribute names, or a stored password would not be found.
const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {
        "org.torvel.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Held over the whole read, change and write of an addition, so that two threads cannot lose each
// other's entries. It does not reach other processes.
std::mutex gFileLock;

// Whether a keyring answers on the session bus; asked once per process.
bool KeyringRuns() {
    // The first caller does the asking while other threads wait for its answer. A keyring that
    // starts or stops later goes unnoticed until the process ends.
    static const bool runs = [] {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (error) g_error_free(error);
        if (!service) return false;
        // The proxy is made without asking the bus; ask for the collections
        // to learn whether the service really answers.
        bool ok = secret_service_load_collections_sync(service, nullptr, &error);
        if (error) g_error_free(error);
        g_object_unref(service);
        return ok;
    }();
    static std::once_flag logged;
    if (!runs)
        std::call_once(logged, [] {
            std::fprintf(stderr, "Torvel: no desktop keyring is running; passwords are kept in %s (mode 0600)\n",
                         KeychainFilePath().c_str());
        });
    return runs;
}

// The file holds one entry per line: service, account and password, each
// with backslash, tab and line feed escaped, separated by tabs.
std::string Escape(const std::string& s) {
    // Tabs and line feeds divide the file, so raw ones inside a value would split it. The
    // backslash is doubled so that Unescape can tell a real one from an escape.
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            // Any character other than t or n stands for itself, which turns a doubled backslash
            // back into one. A lone backslash at the end of the text is kept.
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Entry {
    std::string service, account, password;
};

// False when the file exists but may not be trusted or read.
bool ReadEntries(std::vector<Entry>& entries) {
    std::string path = KeychainFilePath();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // No file yet counts as an empty list, so the first addition can create it. Any other error,
    // including a symbolic link refused by O_NOFOLLOW, is a failure.
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    // The checks use the open descriptor, so they hold for the very file that is read even if the
    // path is replaced meanwhile. Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        std::fprintf(stderr, "Torvel: %s is readable by others or not the user's own; it is not used\n", path.c_str());
        close(fd);
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    // A read error must not pass as a shorter list, because AddGenericPassword would write that
    // list back and lose the rest.
    if (n < 0) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t a = line.find('\t');
        // With web, me and pw parted by tabs, a is 3 and b is 6: the fields are characters 0 to 2,
        // 4 to 5, and 7 onward. A line with fewer than two tabs is skipped.
        size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        entries.push_back({Unescape(line.substr(0, a)), Unescape(line.substr(a + 1, b - a - 1)), Unescape(line.substr(b + 1))});
    }
    return true;
}

bool WriteEntries(const std::vector<Entry>& entries) {
    std::string path = KeychainFilePath();
    std::error_code ec;
    // The error code is not looked at here; if the directory is missing, the open below fails.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string temp = path + ".new";
    // A file left by an interrupted run would make the O_EXCL open fail, so it is removed first.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The process's umask may have taken bits away from the mode given to open; this sets exactly
    // 0600.
    fchmod(fd, 0600);
    std::string text;
    for (const auto& e : entries) text += Escape(e.service) + "\t" + Escape(e.account) + "\t" + Escape(e.password) + "\n";
    // A short write counts as failure. The calls below stand before "&& ok" so that the descriptor
    // is closed even after an error.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // The data is synced before the rename, which replaces the old file in one step: a reader
    // finds either the old list or the new one. On failure the old file stays as it was.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string KeychainFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Torvel/Keychain";
}

bool KeychainUsesFile() {
    return !KeyringRuns();
}

KeychainStatus FindGenericPassword(const std::string& service, const std::string& account, std::size_t maxBytes,
                                   std::string& password) {
    // Cleared first, so every result other than Found leaves an empty password.
    password.clear();
    if (KeyringRuns()) {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "service", service.c_str(),
                                                   "account", account.c_str(), nullptr);
        if (error) {
            g_error_free(error);
            return KeychainStatus::Failed;
        }
        // A null result without an error means that the keyring holds no such entry.
        if (!found) return KeychainStatus::NotFound;
        password = found;
        // libsecret wipes this buffer before freeing it; the copy in password is the caller's to
        // look after.
        secret_password_free(found);
    } else {
        std::lock_guard<std::mutex> hold(gFileLock);
        std::vector<Entry> entries;
        if (!ReadEntries(entries)) return KeychainStatus::Failed;
        bool hit = false;
        for (const auto& e : entries)
            if (e.service == service && e.account == account) {
                // The loop does not stop at a match, so the last one wins should the file hold
                // several.
                password = e.password;
                hit = true;
            }
        if (!hit) return KeychainStatus::NotFound;
    }
    // The limit counts bytes: a 12-byte password with maxBytes 8 comes back as its first 8, still
    // as Found.
    if (password.size() > maxBytes) password.resize(maxBytes);
    return KeychainStatus::Found;
}

bool AddGenericPassword(const std::string& service, const std::string& account, const std::string& password) {
    if (KeyringRuns()) {
        GError* error = nullptr;
        std::string label = service + " (" + account + ")";
        // The keyring updates an item whose attributes match, so storing again replaces the
        // password. The label is only for display.
        gboolean ok = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 password.c_str(), nullptr, &error, "service", service.c_str(),
                                                 "account", account.c_str(), nullptr);
        if (error) g_error_free(error);
        return ok;
    }
    std::lock_guard<std::mutex> hold(gFileLock);
    std::vector<Entry> entries;
    // Stopping here keeps a file that was refused or could not be read from being overwritten with
    // just the new entry.
    if (!ReadEntries(entries)) return false;
    // Removing every match before adding leaves one entry for each service and account pair given,
    // and moves it to the end.
    std::erase_if(entries, [&](const Entry& e) { return e.service == service && e.account == account; });
    entries.push_back({service, account, password});
    return WriteEntries(entries);
}

}  // namespace torvel::net
