#include "Pzkut1.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <memory>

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

std::unique_ptr<QSettings> Open(TRegRoot root) {
#ifdef _WIN32
    const QString base = root == HKLM ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    return std::make_unique<QSettings>(base, QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QString::fromLocal8Bit(SettingsFilePath(root).c_str()), QSettings::IniFormat);
#endif
}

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
    auto s = Open(root);
    s->beginGroup(GroupOf(key));
    const QVariant v = s->value(Latin1(name));
    s->endGroup();
    if (!v.isValid()) return {};
    // A hand-edited value with commas reads back as a list: keep it as the text it was.
    if (v.typeId() == QMetaType::QStringList) return Bytes(v.toStringList().join(','));
    return Bytes(v.toString());
}

void WriteRegData(TRegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    auto s = Open(root);
    if (!s->isWritable()) return;
    s->beginGroup(GroupOf(key));
    s->setValue(Latin1(name), Latin1(value));
    s->endGroup();
    s->sync();
}

void DeleteRegData(TRegRoot root, const std::string& key, const std::string& name) {
    auto s = Open(root);
    if (!s->isWritable()) return;
    s->beginGroup(GroupOf(key));
    s->remove(Latin1(name));
    s->endGroup();
    s->sync();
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
    auto s = Open(root);
    s->beginGroup(GroupOf(key));
    for (const QString& k : s->childKeys()) names.push_back(Bytes(k));
    s->endGroup();
}

bool IsValidRegValueName(const std::string& name) {
    // The registry's limit for a value name; a backslash or "/" would be read as a key separator.
    constexpr size_t MaxValueNameLength = 16383;
    if (name.empty() || name.size() > MaxValueNameLength) return false;
    for (unsigned char c : name)
        if (c < 32 || c == '\\' || c == '/' || c > 126) return false;
    return true;
}
