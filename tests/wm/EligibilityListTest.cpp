// The eligibility request window's list on a real X server (Xvfb): opened, its popup shows every
// entry whole, "NSC ... or Undetermined Eligibility" included, while the closed box keeps its
// 313 pixels. The test starts Xvfb and runs its own program again on that display for the part
// that opens the window, since this process runs on the offscreen platform.
#include "CopyUtil.h"
#include "Trpcb.h"
#include "XDisplay.h"
#include "uR3Elig.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvel;

namespace {
const char* const kOnDisplay = "ORVEL_ELIGIBILITY_LIST_ON_X";

void WaitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

QString Self() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? QString::fromLocal8Bit(path, n) : QString();
}
} // namespace

// In a style that shows the list as a menu (fusion, the default here) and in one that shows it as
// a plain list as wide as the box (windows, as on Windows).
TEST(EligibilityList, TheOpenListShowsEachEntryWholeOnARealDisplay) {
    TXDisplay display;
    if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();
    for (const char* style : {"fusion", "windows"}) {
        SCOPED_TRACE(style);
        QProcessEnvironment env = display.Environment();
        env.insert(kOnDisplay, "1");
        env.insert("QT_STYLE_OVERRIDE", style);
        QProcess self;
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(Self(), {"--gtest_also_run_disabled_tests", "--gtest_filter=EligibilityList.DISABLED_OpenOnThisDisplay"});
        ASSERT_TRUE(self.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(self.readAll());
        EXPECT_EQ(self.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    }
}

// Run by the test above, on its X display.
TEST(EligibilityList, DISABLED_OpenOnThisDisplay) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kOnDisplay)) << "runs on the display of the test above";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_EQ(QApplication::style()->name(), qEnvironmentVariable("QT_STYLE_OVERRIDE"));
    TfMemoForm memo;
    TZUZIrezav broker(nullptr);
    TfR3Elig window("DOE,JOHN", "123456789", memo, [] {}, broker);
    window.show();
    WaitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    QComboBox* list = window.ComboBox1;
    ASSERT_EQ(list->width(), 313);

    list->showPopup();
    QAbstractItemView* view = list->view();
    QWidget* popup = view->window();
    WaitUntil([&] { return popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed(); });
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(list->width(), 313) << "the closed box keeps its size";
    const QRect onScreen = popup->windowHandle()->geometry();  // as the X server has it
    EXPECT_TRUE(popup->screen()->geometry().contains(onScreen));
    EXPECT_GT(onScreen.width(), 313) << "the longest entry is wider than the closed box";
    const int room = view->viewport()->width();
    EXPECT_LE(room, onScreen.width());
    const QFontMetrics metrics(view->font());
    for (int row = 0; row < list->count(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QString text = list->itemText(row);
        // What the entry's drawing needs, and at least its text with a margin on both sides.
        EXPECT_LE(view->sizeHintForIndex(index).width(), room) << text.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(text) + 6, room) << text.toStdString();
        EXPECT_GE(view->visualRect(index).width(), room - 1) << text.toStdString();
    }
    list->hidePopup();
}
