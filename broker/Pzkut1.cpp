#include "Pzkut1.h"

#include "FailureLog.h"
#include "FileRights.h"
#include "Pzkut1Ini.h"
#include "TrpcbError.h"
#include "Utf8.h"
#include "WsockcErrors.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <string_view>

#ifndef _WIN32
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace orvel {

namespace {

#ifndef _WIN32
// "Software\Orvel\Broker" -> "Software/Orvel/Broker"
std::string GroupOf(const std::string& key) {
    std::string g;
    g.reserve(key.size());
    for (char c : key) {
        if (c != '\\' && c != '/') g += c;
        else if (!g.empty() && g.back() != '/') g += '/';
    }
    if (!g.empty() && g.back() == '/') g.pop_back();
    return g;
}

// What tells one state of a file from another without reading it.
struct TStamp {
    // Device and inode reveal a file that was replaced by a rename; size and modification time
    // reveal one edited in place.
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    long long MTimeSec = 0, MTimeNsec = 0;
    bool operator==(const TStamp&) const = default;
};

TStamp StampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec),
            static_cast<long long>(st.st_mtim.tv_nsec)};
}

constexpr off_t kMaxSettingsFile = static_cast<off_t>(SETTINGS_FILE_LIMIT);
// What the new file of a write is named after the settings file's name, before six characters.
constexpr const char* kTemporary = ".new-";

// One settings file as this process last read or wrote it.
struct TSnapshot {
    // False before the first load and after a replacement that could not be confirmed; the next
    // load then reads the disk.
    bool Known = false;
    bool Exists = false;
    TStamp Stamp;
    mode_t Mode = 0;
    // The pointed-to text is const and is swapped as a whole, so a reader that holds the pointer
    // keeps a consistent version while a newer one takes its place.
    std::shared_ptr<const TIniText> Text = std::make_shared<TIniText>();
    // Counts reads from disk, not answers from the snapshot; it is carried over when the snapshot
    // is replaced.
    unsigned long Reads = 0;
};

// What makes a settings file unusable, as far as the system told.
enum class TRefusalKind { Link, NotPlainFile, OthersMayWrite, TooLarge, CannotOpen, FolderNotSearchable, ReadFailed };
struct TRefusalFacts {
    TRefusalKind Kind;
    int Error = 0;       // the system's error number, where it gave one
    uid_t Owner = 0;     // OthersMayWrite: the file's owner and mode
    mode_t Mode = 0;
};

// What reading a file gave.
struct TLoaded {
    std::shared_ptr<const TIniText> Text;
    bool Exists = false;
    mode_t Mode = 0;
    // Why a file that exists is not used (then it is not written either).
    std::optional<TRefusalFacts> Refusal;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string UserName(uid_t uid) {
    const struct passwd* pw = getpwuid(uid);
    return pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(uid);
}

bool OtherOwner(const TRefusalFacts& f) { return f.Owner != geteuid() && f.Owner != 0; }

std::string RefusalReason(const TRefusalFacts& f) {
    const std::string system = f.Error ? std::string(std::strerror(f.Error)) : std::string();
    switch (f.Kind) {
    case TRefusalKind::Link: return "this settings file is a symbolic link";
    case TRefusalKind::NotPlainFile: return "this settings file is not a plain file";
    case TRefusalKind::OthersMayWrite:
        return "other users may write this settings file" +
               (OtherOwner(f) ? ": it belongs to " + UserName(f.Owner) + ", neither root nor you" : std::string());
    case TRefusalKind::TooLarge:
        return "this settings file is larger than " + std::to_string(kMaxSettingsFile / (1024 * 1024)) + " MiB";
    case TRefusalKind::CannotOpen:
    case TRefusalKind::ReadFailed: return "this settings file cannot be read (" + system + ")";
    case TRefusalKind::FolderNotSearchable: return "the folder of this settings file cannot be searched (" + system + ")";
    }
    return {};
}

// What to do: the machine's file is an administrator's that every user reads (root's, mode
// 644, in a folder of mode 755); the user's is the user's alone (600 in 700).
std::string RefusalRemedy(const TRefusalFacts& f, TRegRoot root, const std::string& path) {
    const bool machine = root == HKLM;
    const std::string rights = std::string(machine ? "chmod 644 " : "chmod 600 ") + path;
    switch (f.Kind) {
    case TRefusalKind::Link: return "put the file itself in place of the link";
    case TRefusalKind::NotPlainFile: return "put a plain file in its place";
    case TRefusalKind::OthersMayWrite: {
        const std::string owner = "chown " + (machine ? std::string("root") : UserName(geteuid())) + " " + path;
        if (!OtherOwner(f)) return rights;
        return (f.Mode & (S_IWGRP | S_IWOTH)) ? owner + " && " + rights : owner;
    }
    case TRefusalKind::TooLarge: return "leave only the settings in it (a few kilobytes are plenty)";
    case TRefusalKind::CannotOpen: return f.Error == EACCES ? rights : "make it a plain file that can be read";
    case TRefusalKind::FolderNotSearchable:
        return f.Error == EACCES ? std::string(machine ? "chmod 755 " : "chmod 700 ") + FolderOf(path)
                                 : "check the folder " + FolderOf(path);
    case TRefusalKind::ReadFailed:
        return "check the disk it lies on (the system log names the device), then write the file anew";
    }
    return {};
}

// The settings files of the process, each read once per change and shared by every reader.
class TSettingsFiles {
public:
    static TSettingsFiles& Instance() {
        static TSettingsFiles files;
        return files;
    }

    TLoaded Load(const std::string& path) {
        // Held during the disk read as well, so threads that meet a changed file together parse it
        // once.
        const std::lock_guard<std::mutex> lock(FGuard);
        return LoadLocked(path);
    }

    // Under the file's lock: reads the file (when it changed), lets change alter a copy and puts
    // the copy in place of the file. Nothing is written when the folder, the lock or the file
    // is not safe to write, or when change returns false.
    template <class Change>
    void Update(const std::string& path, Change change) {
        const std::string folder = FolderOf(path);
        if (!MakeFolders(folder, 0755)) return;
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) return;
        if (OthersMayWrite(st)) {
            Report(folder, "other users may write this settings folder; nothing is written to it");
            return;
        }
        const int lockFd = OpenLock(path + ".lock");
        if (lockFd < 0) return;
        RemoveStaleTemporaries(path);
        const std::lock_guard<std::mutex> lock(FGuard);
        const TLoaded current = LoadLocked(path);
        if (!current.Refusal) {
            TIniText text = *current.Text;
            if (change(text)) Replace(path, std::move(text), current.Exists ? current.Mode : 0644);
        }
        close(lockFd);  // and with it the lock
    }

    unsigned long Reads(const std::string& path) {
        const std::lock_guard<std::mutex> lock(FGuard);
        const auto it = FFiles.find(path);
        return it == FFiles.end() ? 0 : it->second.Reads;
    }

private:
    // Says it once per process on standard error and in the failure log.
    void Report(const std::string& what, const std::string& reason) {
        if (!FReported.insert(what + '\n' + reason).second) return;
        const std::string line = what + ": " + reason;
        std::fprintf(stderr, "%s\n", line.c_str());
        TFailureRecord record;
        record.Text = line;
        record.ExitStatus = 0;
        LogFailure(record);
    }

    TLoaded LoadLocked(const std::string& path) {
        TSnapshot& snap = FFiles[path];
        const auto absent = [&] {
            snap = TSnapshot{true, false, {}, 0, std::make_shared<TIniText>(), snap.Reads};
            return TLoaded{snap.Text, false, 0, std::nullopt};
        };
        // Neither read nor written: reported once, and nothing of it is used.
        const auto refused = [&](TRefusalKind kind, const struct stat* st, int error) {
            const TRefusalFacts facts{kind, error, st ? st->st_uid : 0, st ? st->st_mode : 0};
            Report(path, RefusalReason(facts) + "; it is not read and nothing is written to it");
            return TLoaded{std::make_shared<TIniText>(), true, 0, facts};
        };
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            // Missing, or missing folder: no file. Anything else (a folder that may not be
            // searched, an I/O error) hides a file that may exist.
            if (errno == ENOENT || errno == ENOTDIR) return absent();
            return refused(TRefusalKind::FolderNotSearchable, nullptr, errno);
        }
        if (S_ISLNK(st.st_mode)) return refused(TRefusalKind::Link, &st, 0);
        if (snap.Known && snap.Exists && StampOf(st) == snap.Stamp && !OthersMayWrite(st))
            return TLoaded{snap.Text, true, snap.Mode, std::nullopt};

        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP) return refused(TRefusalKind::Link, &st, 0);
            if (errno == ENOENT) return absent();
            return refused(TRefusalKind::CannotOpen, &st, errno);
        }
        struct TClose {
            int fd;
            ~TClose() { close(fd); }
        } closer{fd};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refused(TRefusalKind::NotPlainFile, &st, 0);
        if (OthersMayWrite(st)) return refused(TRefusalKind::OthersMayWrite, &st, 0);
        if (st.st_size > kMaxSettingsFile) return refused(TRefusalKind::TooLarge, &st, 0);
        // Read to its end, whatever size the file said it had: one byte over the limit is enough
        // to refuse it, and a failed read refuses it rather than leaving part of it read.
        std::string bytes;
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (bytes.size() > static_cast<size_t>(kMaxSettingsFile)) return refused(TRefusalKind::TooLarge, &st, 0);
                bytes.resize(std::min(bytes.size() * 2, static_cast<size_t>(kMaxSettingsFile) + 1));
            }
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return refused(TRefusalKind::ReadFailed, &st, errno);
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        auto text = std::make_shared<TIniText>(std::move(bytes));
        ReportProblems(path, text->Problems());
        snap = TSnapshot{true, true, StampOf(st), st.st_mode & 07777, std::move(text), snap.Reads + 1};
        return TLoaded{snap.Text, true, snap.Mode, std::nullopt};
    }

    // The lines that cannot be read: once per file, counted, with the first one's number.
    void ReportProblems(const std::string& path, const TIniText::TProblems& problems) {
        if (problems.Count == 0) return;
        const std::string where = path + ":" + std::to_string(problems.FirstLine) + ": ";
        const std::string line =
            problems.Count == 1
                ? where + "this settings line cannot be read and is ignored (" + problems.FirstReason + ")"
                : where + std::to_string(problems.Count) + " settings lines cannot be read and are ignored, the first "
                          "of them here (" + problems.FirstReason + ")";
        if (FReported.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
    }

    // Under the lock no write of the settings file is under way: a new file of a write that was
    // killed midway is left over, and goes.
    static void RemoveStaleTemporaries(const std::string& path) {
        const std::string folder = FolderOf(path);
        const std::string prefix = path.substr(path.rfind('/') + 1) + kTemporary;
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
                unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }

    // The lock file beside the settings file, never through a symbolic link, held with flock.
    int OpenLock(const std::string& lockPath) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP) {
                const std::lock_guard<std::mutex> lock(FGuard);
                Report(lockPath, "this settings lock is a symbolic link; nothing is written to the settings");
            }
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || OthersMayWrite(st)) {
            const std::lock_guard<std::mutex> lock(FGuard);
            Report(lockPath, "other users may write this settings lock; nothing is written to the settings");
            close(fd);
            return -1;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 10 ms instead of blocking, so a holder that hangs delays a change by about
        // 10 seconds and then the change is dropped.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
                close(fd);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fd;
    }

    // A new file beside the old one (path + kTemporary + six characters), renamed into its place;
    // the snapshot becomes what was written.
    void Replace(const std::string& path, TIniText text, mode_t mode) {
        const std::string out = text.Text();
        std::string temp = path + kTemporary + "XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) return;
        bool ok = fchmod(fd, mode & 0755) == 0;
        for (size_t done = 0; ok && done < out.size();) {
            const ssize_t n = write(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        struct stat written {};
        ok = ok && fsync(fd) == 0 && fstat(fd, &written) == 0;
        ok = close(fd) == 0 && ok;
        if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
            unlink(temp.c_str());
            return;
        }
        struct stat st {};
        TSnapshot& snap = FFiles[path];
        if (lstat(path.c_str(), &st) == 0 && st.st_ino == written.st_ino && st.st_dev == written.st_dev)
            snap = TSnapshot{true, true, StampOf(st), st.st_mode & 07777,
                             std::make_shared<TIniText>(std::move(text)), snap.Reads};
        else
            snap.Known = false;
    }

    std::mutex FGuard;
    std::map<std::string, TSnapshot> FFiles;
    // Holds two kinds of key: subject and reason parted by a line break, and path with line number
    // for unreadable lines.
    std::set<std::string> FReported;
};

std::string FileOf(TRegRoot root) { return SettingsFilePath(root); }

std::string PathOf(const std::string& key, const std::string& name) {
    // An empty key puts the name at the top level, without a leading slash.
    const std::string group = GroupOf(key);
    return group.empty() ? name : group + '/' + name;
}
#endif

} // namespace

std::string SettingsFilePath(TRegRoot root) {
    const char* name = root == HKLM ? "machine.ini" : "user.ini";
#ifdef _WIN32
    QString dir = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
    if (dir.isEmpty()) {
        if (root == HKLM) {
            dir = "/etc/orvel";
        } else {
            QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
            if (config.isEmpty()) config = QDir::homePath() + "/.config";
            dir = config + "/orvel";
        }
    }
    return QFile::encodeName(QDir(dir).filePath(name)).toStdString();
#else
    // The environment's bytes as they are: a folder name that is not UTF-8 is that folder.
    const auto variable = [](const char* n) {
        const char* v = std::getenv(n);
        return std::string(v ? v : "");
    };
    std::string dir = variable("ORVEL_SETTINGS_DIR");
    if (dir.empty()) {
        if (root == HKLM) {
            dir = "/etc/orvel";
        } else {
            std::string config = variable("XDG_CONFIG_HOME");
            if (config.empty()) {
                const std::string home = variable("HOME");
                config = (home.empty() ? QFile::encodeName(QDir::homePath()).toStdString() : home) + "/.config";
            }
            dir = config + "/orvel";
        }
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
#endif
}

std::optional<TSettingsRefusal> SettingsFileRefusal(TRegRoot root) {
#ifdef _WIN32
    (void)root;
    return std::nullopt;
#else
    const std::string path = FileOf(root);
    const TLoaded loaded = TSettingsFiles::Instance().Load(path);
    if (!loaded.Refusal) return std::nullopt;
    return TSettingsRefusal{path, RefusalReason(*loaded.Refusal), RefusalRemedy(*loaded.Refusal, root, path)};
#endif
}

std::string SettingsRefusalText(TRegRoot root, const TSettingsRefusal& refusal) {
    const char* follows = root == HKLM ? "no program connects to a server until it is mended"
                                       : "the programs go on without it";
    return refusal.File + ": " + refusal.Reason + "; " + follows + ": " + refusal.Remedy;
}

void RequireMachineSettings() {
    const std::optional<TSettingsRefusal> refusal = SettingsFileRefusal(HKLM);
    if (!refusal) return;
    throw EBrokerError(SettingsRefusalText(HKLM, *refusal), NetAction::MachineSettings, 0, refusal->Reason);
}

unsigned long SettingsFileReads(TRegRoot root) {
#ifdef _WIN32
    (void)root;
    return 0;
#else
    return TSettingsFiles::Instance().Reads(FileOf(root));
#endif
}

// The INI store; the registry's is Pzkut1Registry.cpp.
#ifndef _WIN32
std::string ReadRegData(TRegRoot root, const std::string& key, const std::string& name) {
    return TSettingsFiles::Instance().Load(FileOf(root)).Text->Value(PathOf(key, name)).value_or(std::string());
}

void WriteRegData(TRegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    // A value that the file already holds is not written again (no new file, no flush to disk).
    TSettingsFiles::Instance().Update(FileOf(root), [&](TIniText& text) {
        const std::string path = PathOf(key, name);
        if (text.Value(path) == value) return false;
        text.SetValue(path, value);
        return true;
    });
}

// As in the registry, the key is made when it is missing.
void DeleteRegData(TRegRoot root, const std::string& key, const std::string& name) {
    TSettingsFiles::Instance().Update(FileOf(root), [&](TIniText& text) {
        const bool added = text.AddKey(GroupOf(key));
        return text.Remove(PathOf(key, name)) || added;
    });
}
#endif

std::string ReadRegDataDefault(TRegRoot root, const std::string& key, const std::string& name,
                               const std::string& defaultValue) {
    std::string value = ReadRegData(root, key, name);
    if (value.empty()) {
        WriteRegData(root, key, name, defaultValue);
        value = defaultValue;
    }
    return value;
}

#ifndef _WIN32
void ReadRegValueNames(TRegRoot root, const std::string& key, std::vector<std::string>& names) {
    names.clear();
    names = TSettingsFiles::Instance().Load(FileOf(root)).Text->Names(GroupOf(key));
}
#endif

bool IsValidRegValueName(const std::string& name) {
    // The registry's limit for a value name; a backslash or "/" would be read as a key separator.
    constexpr size_t MaxValueNameLength = 16383;
    if (name.empty() || name.size() > MaxValueNameLength) return false;
    for (unsigned char c : name)
        if (c < 32 || c == '\\' || c == '/' || c == 127) return false;
    // Letters beyond ASCII as UTF-8, which both stores keep.
    return IsUtf8(name);
}

}  // namespace orvel
