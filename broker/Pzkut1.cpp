#include "Pzkut1.h"

#include "Pzkut1Ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace orvel {

namespace {

QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string Bytes(const QString& s) { return s.toLatin1().toStdString(); }

// "Software\Orvel\Broker" -> "Software/Orvel/Broker"
QString GroupOf(const std::string& key) {
    QString g = Latin1(key);
    g.replace('\\', '/');
    while (g.startsWith('/')) g.remove(0, 1);
    while (g.endsWith('/')) g.chop(1);
    return g;
}

std::string PathOf(const std::string& key, const std::string& name) {
    const QString group = GroupOf(key);
    return Bytes(group.isEmpty() ? Latin1(name) : group + '/' + Latin1(name));
}

#ifdef _WIN32
std::unique_ptr<QSettings> Open(TRegRoot root) {
    const QString base = root == HKLM ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    return std::make_unique<QSettings>(base, QSettings::NativeFormat);
}
#else
// The settings file of a root, read as text (an absent or unreadable file is empty). Each line
// that cannot be read is reported on standard error once per process.
TIniText Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return TIniText();
    const QByteArray bytes = file.readAll();
    TIniText text(bytes.toStdString());
    static std::mutex guard;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto& problem : text.Problems()) {
        const std::string where = path.toLocal8Bit().toStdString() + ":" + std::to_string(problem.Line);
        if (reported.insert(where).second)
            std::fprintf(stderr, "%s: this settings line cannot be read and is ignored (%s)\n", where.c_str(),
                         problem.Reason.c_str());
    }
    return text;
}

// Reads the file, lets change alter it and writes it back whole (replacing the file at once),
// under the file's lock; nothing happens when the folder or the file cannot be written.
template <class Change>
void Update(TRegRoot root, Change change) {
    const QString path = QString::fromLocal8Bit(SettingsFilePath(root).c_str());
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
    // The file's lock keeps other processes out; threads of this one wait for each other here
    // (a lock file that this process holds is not taken again until it is released).
    static std::mutex updating;
    const std::lock_guard<std::mutex> inProcess(updating);
    QLockFile lock(path + ".lock");
    if (!lock.tryLock(10000)) return;
    TIniText text = Load(path);
    if (!change(text)) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    const std::string out = text.Text();
    file.write(out.data(), static_cast<qint64>(out.size()));
    file.commit();
}

TIniText Load(TRegRoot root) { return Load(QString::fromLocal8Bit(SettingsFilePath(root).c_str())); }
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
    return QDir(dir).filePath(root == HKLM ? "machine.ini" : "user.ini").toLocal8Bit().toStdString();
}

std::string ReadRegData(TRegRoot root, const std::string& key, const std::string& name) {
#ifdef _WIN32
    auto s = Open(root);
    s->beginGroup(GroupOf(key));
    const QVariant v = s->value(Latin1(name));
    s->endGroup();
    if (!v.isValid()) return {};
    if (v.typeId() == QMetaType::QStringList) return Bytes(v.toStringList().join(','));
    return Bytes(v.toString());
#else
    return Load(root).Value(PathOf(key, name)).value_or(std::string());
#endif
}

void WriteRegData(TRegRoot root, const std::string& key, const std::string& name, const std::string& value) {
#ifdef _WIN32
    auto s = Open(root);
    if (!s->isWritable()) return;
    s->beginGroup(GroupOf(key));
    s->setValue(Latin1(name), Latin1(value));
    s->endGroup();
    s->sync();
#else
    Update(root, [&](TIniText& text) {
        text.SetValue(PathOf(key, name), value);
        return true;
    });
#endif
}

void DeleteRegData(TRegRoot root, const std::string& key, const std::string& name) {
#ifdef _WIN32
    auto s = Open(root);
    if (!s->isWritable()) return;
    s->beginGroup(GroupOf(key));
    s->remove(Latin1(name));
    s->endGroup();
    s->sync();
#else
    Update(root, [&](TIniText& text) { return text.Remove(PathOf(key, name)); });
#endif
}

std::string ReadRegDataDefault(TRegRoot root, const std::string& key, const std::string& name,
                               const std::string& defaultValue) {
    std::string value = ReadRegData(root, key, name);
    if (value.empty()) {
        WriteRegData(root, key, name, defaultValue);
        value = defaultValue;
    }
    return value;
}

void ReadRegValueNames(TRegRoot root, const std::string& key, std::vector<std::string>& names) {
    names.clear();
#ifdef _WIN32
    auto s = Open(root);
    s->beginGroup(GroupOf(key));
    for (const QString& k : s->childKeys()) names.push_back(Bytes(k));
    s->endGroup();
#else
    names = Load(root).Names(Bytes(GroupOf(key)));
#endif
}

bool IsValidRegValueName(const std::string& name) {
    // The registry's limit for a value name; a backslash or "/" would be read as a key separator.
    constexpr size_t MaxValueNameLength = 16383;
    if (name.empty() || name.size() > MaxValueNameLength) return false;
    for (unsigned char c : name)
        if (c < 32 || c == '\\' || c == '/' || c > 126) return false;
    return true;
}

}  // namespace orvel
