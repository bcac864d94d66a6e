// The window programs' failures reach the system log through syslog(3): facility LOG_USER, the
// program's name as ident. The program runs in a mount namespace of its own (root and unshare)
// whose /dev/log is a socket of this test, so the line is read where the journal would read it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A datagram socket bound at path; -1 when it cannot be made.
int LogSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The datagrams that came, each as one text.
QStringList Received(int fd) {
    QStringList messages;
    char buffer[8192];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        messages << QString::fromUtf8(buffer, static_cast<int>(n));
    }
    return messages;
}

} // namespace

TEST(SystemLog, AWindowProgramsFailureGoesToTheSystemLogUnderItsName) {
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (::geteuid() != 0 || unshare.isEmpty()) GTEST_SKIP() << "needs root and unshare for a /dev/log of its own";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dev = folder.filePath("dev");
    ASSERT_TRUE(QDir().mkdir(dev));
    QFile(dev + "/null").open(QIODevice::WriteOnly);
    const int fd = LogSocket((dev + "/log").toStdString());
    ASSERT_GE(fd, 0) << std::strerror(errno);

    for (const char* program : {"patient_order/JOVR3", "desktop/JOVR3DeskTop"}) {
        SCOPED_TRACE(program);
        const QString name = QString(program).section('/', 1);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(unshare, {"--mount", "sh", "-c", "mount --bind /dev/null \"$0/null\" && mount --bind \"$0\" /dev && exec \"$1\" S=127.0.0.1 P=9200",
                          dev, qEnvironmentVariable("ORVEL_BUILD_DIR") + "/" + program});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (err.contains("mount:") || err.contains("unshare:")) GTEST_SKIP() << "no mount namespace here: " << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        const QStringList messages = Received(fd);
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        // <priority: LOG_USER | LOG_ERR = 11>, the time, the ident with the process id, the fields.
        const QRegularExpression want("^<11>.* " + name + "\\[\\d+\\]: server=\"-\" action=\"\" code=0 mnemonic=\"\" "
                                      "text=\"there is no display to show its windows on .*\" exit=1$");
        EXPECT_TRUE(want.match(messages[0]).hasMatch()) << messages[0].toStdString();
    }
    ::close(fd);
}
