// Tests that run sessions keep every per-user folder under a private root, and their stores use a key
// file: no session bus is reachable, so the machine's Secret Service is never touched.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

inline void usePrivateHome(const QString& root) {
    for (const char* name : {"home", "home/Downloads", "data", "config", "cache", "run"}) {
        QDir().mkpath(QDir(root).filePath(QString::fromLatin1(name)));
    }
    QFile::setPermissions(QDir(root).filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(QDir(root).filePath("home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(root).filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(root).filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(QDir(root).filePath("cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir(root).filePath("run")));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-no-bus");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}
