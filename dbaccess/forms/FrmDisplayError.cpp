/*
 * Builds the error window in code and fills it from one error. The caller fills it with ShowError
 * and may set OnHelp before running the dialog.
 */
#include "FrmDisplayError.h"

#include "FormSupport.h"
#include "FrmDisplayParts.h"
#include "WidgetPlatform.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace orvel {

namespace {
// Sets box to the new group box and returns the label inside it. The label is a child of the box,
// so its position counts from the box's corner, not the window's. The boxes are 81 wide: at lefts
// 8, 96 and 184 they leave gaps of 7 and end at 265, level with the memo's right edge.
QLabel* BoxWithLabel(QWidget* parent, QGroupBox*& box, const char* caption, const char* boxName,
                     const char* labelName, int left) {
    box = new QGroupBox(caption, parent);
    box->setObjectName(boxName);
    box->setGeometry(left, 76, 81, 36);
    auto* label = new QLabel(box);
    label->setObjectName(labelName);
    label->setGeometry(6, 16, 70, 16);
    SetDesignFont(label, "Times New Roman", 11);
    SetNavyText(label);
    return label;
}
} // namespace

TFrmDisplayError::TFrmDisplayError(QWidget* owner) : QDialog(owner) {
    SetUpDisplayWindow(this, "FrmDisplayError", QRect(241, 109, 281, 169));

    memError = CreateLinesMemo(this, "memError", QRect(8, 6, 257, 65));
    SetDesignFont(memError, "MS Sans Serif", 12);

    lblFile = BoxWithLabel(this, gbFile, "File", "gbFile", "lblFile", 8);
    lblField = BoxWithLabel(this, gbField, "Field", "gbField", "lblField", 96);
    lblIENS = BoxWithLabel(this, gbIENS, "IENS", "gbIENS", "lblIENS", 184);

    btnOk = CreateOkButton(this, QRect(54, 116, 75, 24));

    btnHelp = new QPushButton("Help", this);
    btnHelp->setObjectName("btnHelp");
    btnHelp->setGeometry(152, 116, 75, 24);
    // OnHelp is looked up at each click, so it can be assigned after construction; while it is
    // empty the button does nothing.
    connect(btnHelp, &QPushButton::clicked, this, [this] {
        if (OnHelp) OnHelp();
    });
}

void TFrmDisplayError::ShowError(const std::string& fileNumber, const std::string& fieldNumber,
                                 const std::string& iens, const TStringList& messageLines) {
    lblFile->setText(QStr(fileNumber));
    lblField->setText(QStr(fieldNumber));
    lblIENS->setText(QStr(iens));
    ShowLines(memError, messageLines);
}

}  // namespace orvel
