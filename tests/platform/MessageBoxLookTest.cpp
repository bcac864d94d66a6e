// How the platform's message box looks to a user and to a screen reader: its caption is never
// cut, its text has real line breaks, an information box carries the information icon, and its
// owner is the window being answered.
#include "MessageBox.h"
#include "ModalDriver.h"
#include "WidgetPlatform.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace orvel;

TEST(MessageBoxLook, CaptionFitsTextBreaksInformationIconAndOwner) {
    const std::string caption = "JOVR3 Patient Orders from HELVO Tools";
    int width = 0, needed = 0;
    QString shown, read;
    bool icon = false, owned = false;
    // A message over a message: the second box is owned by the first.
    WhenModal<QMessageBox>([&](QMessageBox* first) {
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            width = box->frameGeometry().width();
            needed = CaptionFitWidth(box->windowTitle());
            shown = box->text();
            icon = box->icon() == QMessageBox::Information && !box->iconPixmap().isNull();
            owned = box->parentWidget() == first;
            for (QLabel* l : box->findChildren<QLabel*>())
                if (l->text() == shown) read = QAccessible::queryAccessibleInterface(l)->text(QAccessible::Name);
            Click(box->button(QMessageBox::Ok));
        });
        ShowWidgetMessageBox({"Eligibility: SC for: DOE,JOHN\r\nwas approved", caption, mbOK, TMsgKind::Information});
        Click(first->button(QMessageBox::Ok));
    });
    EXPECT_EQ(ShowWidgetMessageBox({"x", caption, mbOK, TMsgKind::Plain}), mrOk);
    EXPECT_GE(width, needed);
    EXPECT_EQ(shown, "Eligibility: SC for: DOE,JOHN\nwas approved");
    EXPECT_EQ(read, shown);
    EXPECT_TRUE(icon);
    EXPECT_TRUE(owned);
}
