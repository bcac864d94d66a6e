// The page that hands an address to the browser instead of its command line: the user's alone,
// in a folder of the user's alone; forwarding to the address as it is; gone once a browser showed
// it; pages of earlier runs removed.
#include "ForwardPage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace orvel;

namespace {
// lstat reports on the path itself, so a link in place of the page or folder would not pass with
// its target's mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Returns an empty string when the file can't be opened, so a non-empty result also proves that
// the page is there.
std::string Read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Each test its own runtime and cache folders.
class ForwardPage : public ::testing::Test {
protected:
    // The runtime folder is made with mode 0700, which the page needs in order to use it. The
    // cache folder is only named, so the fallback has to create it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        runtime = dir.filePath("runtime").toStdString();
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", runtime.c_str());
        qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
    }
    QTemporaryDir dir;
    std::string runtime;
};
} // namespace

TEST_F(ForwardPage, IsTheUsersAloneAndForwardsToTheAddressAsItIs) {
    // The address holds an ampersand, both kinds of quotes, a semicolon and percent escapes, which
    // must come back unchanged from the HTML.
    const std::string address = "https://jovr.tavrik.example;site=512/scripts/mgwms32.dll?MGWLPN=mirovweb&NM=DOE%2CJOHN"
                                "&L1=%22A%22%20%3Cb%3E&x='y'";
    const TForwardPage page(address);
    ASSERT_TRUE(page.Ok()) << page.Problem();
    // rfind with position 0 can match only at the start, so the result 0 means that the path
    // begins with this prefix.
    EXPECT_EQ(page.Path().rfind(runtime + "/orvel/handoff-", 0), 0u) << page.Path();
    EXPECT_EQ(page.Address(), "file://" + page.Path());
    EXPECT_EQ(ModeOf(runtime + "/orvel"), 0700u);
    EXPECT_EQ(ModeOf(page.Path()), 0600u);
    EXPECT_EQ(ForwardTarget(Read(page.Path())), address);
}

TEST_F(ForwardPage, ARuntimeFolderOthersMayEnterIsNotUsedTheCacheIs) {
    // Mode 0755 lets other users enter the folder, which is enough for the page to go to the cache
    // instead.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    const TForwardPage page("https://site.test/x?SSN=1");
    ASSERT_TRUE(page.Ok()) << page.Problem();
    const std::string cache = dir.filePath("cache/orvel").toStdString();
    EXPECT_EQ(page.Path().rfind(cache + "/handoff-", 0), 0u) << page.Path();
    EXPECT_EQ(ModeOf(cache), 0700u);
    EXPECT_EQ(ModeOf(page.Path()), 0600u);
}

TEST_F(ForwardPage, GoesOnceABrowserShowedItAndAtOnceWhenNoBrowserTookIt) {
    std::string path;
    {
        // RemoveOnceShown is not called for this page, so its file goes when the object is
        // destroyed at the end of the block.
        const TForwardPage notTaken("https://site.test/x?SSN=1");
        path = notTaken.Path();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));

    TForwardPage page("https://site.test/x?SSN=1");
    path = page.Path();
    page.RemoveOnceShown();
    const QString html = QString::fromStdString(path);
    QString style = html;
    // The stylesheet lies beside the page under the same name, and reading it is the sign that a
    // browser showed the page.
    style.replace(".html", ".css");
    // Read as a tool that only looks at the file does: the page stays.
    EXPECT_FALSE(Read(path).empty());
    // Leaves time for a wrong removal to happen, so that the check below means something.
    QThread::msleep(1500);
    ASSERT_TRUE(QFile::exists(html));
    // Shown by a browser, which reads its stylesheet: both go.
    QFile css(style);
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    css.readAll();
    css.close();
    // The removal happens some time after the read, so the loop polls every 50 ms for up to 20
    // seconds. It runs no Qt events, so the removal can't depend on this thread's event loop.
    QElapsedTimer t;
    t.start();
    while ((QFile::exists(html) || QFile::exists(style)) && t.elapsed() < 20000) QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(html));
    EXPECT_FALSE(QFile::exists(style));
}

TEST_F(ForwardPage, PagesOfEarlierRunsOlderThanAMinuteGo) {
    std::string why;
    const std::string folder = ForwardPageFolder(why);
    ASSERT_FALSE(folder.empty()) << why;
    const std::string old = folder + "/handoff-AbC123.html", fresh = folder + "/handoff-XyZ789.html",
                      other = folder + "/notes.txt";
    for (const std::string& p : {old, fresh, other}) {
        QFile f(QString::fromStdString(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // 120 seconds back is past the limit of a minute, while the fresh page keeps the time of its
    // creation.
    const struct utimbuf past {std::time(nullptr) - 120, std::time(nullptr) - 120};
    ASSERT_EQ(::utime(old.c_str(), &past), 0);
    // The notes are made as old as the stale page, so their survival shows that the name counts as
    // well as the age.
    ASSERT_EQ(::utime(other.c_str(), &past), 0);
    RemoveStaleForwardPages();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(old)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(fresh)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(other)));
}
