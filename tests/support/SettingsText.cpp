/*
 * Replaces or reads a root's settings file as raw bytes, bypassing the settings code except for
 * the file's path.
 */
#include "SettingsText.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

void WriteSettingsText(orvel::TRegRoot root, const std::string& text) {
    const QString path = QFile::decodeName(orvel::SettingsFilePath(root).c_str());
    const QString temp = path + ".by-hand";
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << temp.toStdString();
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(temp, path));
}

std::string ReadSettingsText(orvel::TRegRoot root) {
    QFile f(QFile::decodeName(orvel::SettingsFilePath(root).c_str()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}
