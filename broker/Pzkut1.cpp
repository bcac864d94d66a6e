#include "Pzkut1.h"

#include "FailureLog.h"
#include "Pzkut1Ini.h"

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
#include <map>
#include <mutex>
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

constexpr off_t kMaxSettingsFile = 8 * 1024 * 1024;

// Another user may write it: it is writable by group or others, or owned by another user than
// this one and root.
bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

// One settings file as this process last read or wrote it.
struct TSnapshot {
    bool Known = false;
    bool Exists = false;
    TStamp Stamp;
    mode_t Mode = 0;
    std::shared_ptr<const TIniText> Text = std::make_shared<TIniText>();
    unsigned long Reads = 0;
};

// What reading a file gave.
struct TLoaded {
    std::shared_ptr<const TIniText> Text;
    bool Exists = false;
    bool Refused = false;  // a symbolic link, or a file other users may write: not to be written either
    mode_t Mode = 0;
};

// The settings files of the process, each read once per change and shared by every reader.
class TSettingsFiles {
public:
    static TSettingsFiles& Instance() {
        static TSettingsFiles files;
        return files;
    }

    TLoaded Load(const std::string& path) {
        const std::lock_guard<std::mutex> lock(FGuard);
        return LoadLocked(path);
    }

    // Under the file's lock: reads the file (when it changed), lets change alter a copy and puts
    // the copy in place of the file. Nothing is written when the folder, the lock or the file
    // is not safe to write, or when change returns false.
    template <class Change>
    void Update(const std::string& path, Change change) {
        const std::string folder = FolderOf(path);
        if (!QDir().mkpath(QFile::decodeName(folder.c_str()))) return;
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) return;
        if (OthersMayWrite(st)) {
            Report(folder, "other users may write this settings folder; nothing is written to it");
            return;
        }
        const int lockFd = OpenLock(path + ".lock");
        if (lockFd < 0) return;
        const std::lock_guard<std::mutex> lock(FGuard);
        const TLoaded current = LoadLocked(path);
        if (!current.Refused) {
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
    static std::string FolderOf(const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    }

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
        TLoaded result{snap.Text, snap.Exists, false, snap.Mode};
        const auto absent = [&] {
            snap = TSnapshot{true, false, {}, 0, std::make_shared<TIniText>(), snap.Reads};
            return TLoaded{snap.Text, false, false, 0};
        };
        const auto refused = [&](const std::string& reason) {
            Report(path, reason);
            return TLoaded{std::make_shared<TIniText>(), false, true, 0};
        };
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return absent();
        if (S_ISLNK(st.st_mode))
            return refused("this settings file is a symbolic link; it is not read and nothing is written to it");
        if (snap.Known && snap.Exists && StampOf(st) == snap.Stamp && !OthersMayWrite(st)) return result;

        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                return refused("this settings file is a symbolic link; it is not read and nothing is written to it");
            if (errno == ENOENT) return absent();
            return TLoaded{std::make_shared<TIniText>(), false, true, 0};  // cannot be read: nor written
        }
        struct TClose {
            int fd;
            ~TClose() { close(fd); }
        } closer{fd};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return refused("this settings file is not a plain file; it is not read and nothing is written to it");
        if (OthersMayWrite(st))
            return refused("other users may write this settings file; it is not read and nothing is written to it");
        if (st.st_size > kMaxSettingsFile)
            return refused("this settings file is larger than 8 MiB; it is not read and nothing is written to it");
        std::string bytes;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        auto text = std::make_shared<TIniText>(bytes);
        for (const auto& problem : text->Problems())
            if (FReported.insert(path + ':' + std::to_string(problem.Line) + '\n').second)
                std::fprintf(stderr, "%s:%d: this settings line cannot be read and is ignored (%s)\n", path.c_str(),
                             problem.Line, problem.Reason.c_str());
        snap = TSnapshot{true, true, StampOf(st), st.st_mode & 07777, std::move(text), snap.Reads + 1};
        return TLoaded{snap.Text, true, false, snap.Mode};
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
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
                close(fd);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fd;
    }

    // A new file beside the old one, renamed into its place; the snapshot becomes what was written.
    void Replace(const std::string& path, TIniText text, mode_t mode) {
        const std::string out = text.Text();
        std::string temp = path + ".XXXXXX";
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
    std::set<std::string> FReported;
};

std::string FileOf(TRegRoot root) { return SettingsFilePath(root); }

std::string PathOf(const std::string& key, const std::string& name) {
    const std::string group = GroupOf(key);
    return group.empty() ? name : group + '/' + name;
}
#endif

} // namespace

std::string SettingsFilePath(TRegRoot root) {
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
    return QFile::encodeName(QDir(dir).filePath(root == HKLM ? "machine.ini" : "user.ini")).toStdString();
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
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return text.toUtf8().toStdString() == name;
}

}  // namespace orvel
