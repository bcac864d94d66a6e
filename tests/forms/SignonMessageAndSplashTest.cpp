// The post-sign-on message window and the splash.
#include "Clock.h"
#include "FakeClock.h"
#include "ModalDriver.h"
#include "PZKRich20.h"
#include "SplOrvel.h"
#include "frmSignonMessage.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace orvel;

// Checks the message window shown after sign-on, the splash and the fallback of design fonts. The
// splash lives behind a global pointer with a start tick: opening sets both, and closing runs the
// message loop until the given time has passed since that tick, then clears the pointer. A fake
// clock stands in where time matters, so the waits are exact. The pointer is shared, so each
// splash test closes what it opened.
TEST(SignonMessageWindow, HasItsDesignAndCentresCloseInTheBottomBar) {
    TfrmSignonMsg w;
    EXPECT_EQ(w.windowTitle(), "Signon Message");
    auto* memo = Control<TPZKRichEdit>(&w, "mmoMsg");
    auto* close = Control<QPushButton>(&w, "btnClose");
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_TRUE(memo->URLDetect());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(close->text(), "&Close");
    EXPECT_TRUE(close->isDefault());
    EXPECT_EQ(close->size(), QSize(75, 25));
    w.show();
    // The division truncates, so an odd remainder puts the button half a pixel to the left: a
    // panel 300 wide gives 225 / 2 = 112.
    for (int width : {766, 501, 300}) {
        w.resize(width, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.pnlBottom->height(), 41);
        EXPECT_EQ(close->x(), (w.pnlBottom->width() - 75) / 2) << width;
    }
    Click(close);
    EXPECT_FALSE(w.isVisible());
}

TEST(Splash, OpensWithItsDesign) {
    FakeClock clock(1000);
    SplashOpen();
    ASSERT_NE(frmOrvelSplash, nullptr);
    EXPECT_EQ(StartTick, 1000u);
    EXPECT_TRUE(frmOrvelSplash->isVisible());
    EXPECT_EQ(frmOrvelSplash->size(), QSize(330, 250));
    EXPECT_TRUE(frmOrvelSplash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(frmOrvelSplash->windowFlags() & Qt::WindowStaysOnTopHint);
    const QLabel* label = frmOrvelSplash->lblOrganisation;
    EXPECT_EQ(label->text().count('\n'), 1);
    // The label's size depends on the font, so its place is checked from the far corner: 25 pixels
    // to the right edge and 25 to the bottom.
    EXPECT_EQ(label->x(), 330 - label->width() - 25);
    EXPECT_EQ(label->y(), 250 - label->height() - 25);
    EXPECT_EQ(frmOrvelSplash->lblTM->pos(), QPoint(258, 75));
    EXPECT_EQ(frmOrvelSplash->Bevel1->geometry(), QRect(16, 16, 297, 217));
    SplashClose(0);
    EXPECT_EQ(frmOrvelSplash, nullptr);
}

TEST(Splash, CloseWaitsForTheTimeWhileMessagesAreProcessed) {
    // Opened just before the 32-bit tick count wraps: the wait must survive the wrap.
    FakeClock clock(0xFFFFFF00LL);
    SplashOpen();
    int timerRuns = 0;
    bool visibleDuringWait = false;
    QTimer timer;
    // A zero interval fires on each pass of the message loop, so the count tells how often
    // SplashClose let messages through.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++timerRuns;
        visibleDuringWait = frmOrvelSplash && frmOrvelSplash->isVisible();
        clock.Advance(500);  // every pass of the message loop: half a second later
    });
    timer.start();
    // The start is 256 ms before the wrap, so the first advance of 500 takes a 32-bit tick to 244.
    // Unsigned subtraction still gives 500, and the sixth pass reaches 3000 and ends the wait.
    SplashClose(3000);
    timer.stop();
    EXPECT_EQ(frmOrvelSplash, nullptr);
    EXPECT_TRUE(visibleDuringWait);
    EXPECT_EQ(timerRuns, 6);  // 6 x 500 ms
    EXPECT_GE(clock.Now() - 0xFFFFFF00LL, 3000);
}

TEST(Splash, CloseLongAfterOpenReturnsAtOnce) {
    FakeClock clock(50);
    SplashOpen();
    clock.Advance(5000);
    int timerRuns = 0;
    // This timer is due at once and would run if SplashClose processed messages. With 5000 ms gone
    // and 3000 asked for, it must not.
    QTimer::singleShot(0, [&] { ++timerRuns; });
    SplashClose(3000);
    EXPECT_EQ(frmOrvelSplash, nullptr);
    EXPECT_EQ(timerRuns, 0);
    // Lets the pending timer fire while timerRuns, which it holds by reference, still exists.
    QCoreApplication::processEvents();
}

// The splash never covers a window that asks the user something: it steps back while one is up
// (a message over it included) and comes back after.
TEST(Splash, StepsBackWhileAWindowAsksTheUser) {
    SplashOpen();
    ASSERT_NE(frmOrvelSplash, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(frmOrvelSplash->isVisible());
    bool hiddenWhileAsked = false, hiddenUnderSecond = false;
    WhenModalNamed("asks", [&](QWidget* w) {
        hiddenWhileAsked = !frmOrvelSplash->isVisible();
        QDialog second(w);
        second.setObjectName("second");
        WhenModalNamed("second", [&](QWidget* s) {
            hiddenUnderSecond = !frmOrvelSplash->isVisible();
            static_cast<QDialog*>(s)->accept();
        });
        second.exec();
        // Gives a splash that wrongly returns after the inner dialog the chance to show, so that
        // the next line can catch it.
        QCoreApplication::processEvents();
        hiddenWhileAsked = hiddenWhileAsked && !frmOrvelSplash->isVisible();  // the first still asks
        static_cast<QDialog*>(w)->accept();
    });
    QDialog asks;
    asks.setObjectName("asks");
    asks.exec();
    QCoreApplication::processEvents();
    EXPECT_TRUE(hiddenWhileAsked);
    EXPECT_TRUE(hiddenUnderSecond);
    EXPECT_TRUE(frmOrvelSplash->isVisible()) << "the splash did not come back";
    SplashClose(0);
    EXPECT_EQ(frmOrvelSplash, nullptr);
}

#include "FormSupport.h"
#include <QFontInfo>
#include <QFontMetrics>

TEST(DesignFonts, MissingFacesFallBackToTheNearestKind) {
    const QFont fixed = DesignFont("Courier New", 15, true);
    EXPECT_EQ(fixed.pixelSize(), 15);
    EXPECT_TRUE(fixed.bold());
    // Fixed pitch: narrow and wide letters take the same room.
    auto fixedPitch = [](const QFont& f) {
        // Measures the font as resolved, because the family asked for may have been replaced.
        const QFontMetrics m(f);
        return m.horizontalAdvance("iiiiiiii") == m.horizontalAdvance("MMMMMMMM");
    };
    EXPECT_TRUE(fixedPitch(fixed)) << QFontInfo(fixed).family().toStdString();
    EXPECT_TRUE(fixedPitch(DesignFont("Fixedsys", 11)));
    const QFont sans = DesignFont("MS Sans Serif", 11);
    EXPECT_FALSE(QFontInfo(sans).family().isEmpty());
    EXPECT_FALSE(fixedPitch(sans)) << QFontInfo(sans).family().toStdString();
}
