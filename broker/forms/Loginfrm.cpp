#include "Loginfrm.h"

#include "Application.h"
#include "CodeEdits.h"
#include "Exceptions.h"
#include "FormSupport.h"
#include "Hash.h"
#include "MessageBox.h"
#include "PZKRich20.h"
#include "SettingsTable.h"
#include "SystemMenu.h"
#include "RpcSLogin.h"
#include "Trpcb.h"
#include "VCEdit.h"
#include "WidgetPlatform.h"
#include "fRPCBErrMsg.h"
#include "frmSignonMessage.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace orvel {

namespace {
// The source is built on first use, so it exists however early SetSignonScreenWidthSource is
// called.
TScreenWidthSource& ScreenWidthSource() {
    static TScreenWidthSource source;
    return source;
}
int SignonScreenWidth() { return ScreenWidthSource() ? ScreenWidthSource()() : ScreenWidth(); }

// Every typed letter in upper case.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the input in place and accepts it whatever it holds: the edit takes over the
    // changed text, so lower-case letters turn into capitals while typing and no character is
    // refused.
    State validate(QString& input, int&) const override {
        UpperCaseCode(input);
        return Acceptable;
    }
};

QLineEdit* CodeEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFont(DesignFont("MS Sans Serif", 13, true));
    ShowCodeAsStars(e);  // every character shown as "*"
    // setValidator does not take ownership; the edit as parent is what deletes the validator.
    e->setValidator(new TUpperCaseValidator(e));
    e->setFixedSize(97, 25);
    return e;
}

// Draws the logo at run time, so no image file is needed. The size has to match the fixed 117 x 78
// of imgLogo, or the picture is cut off or leaves a gap.
QPixmap Logo() {
    QPixmap pm(117, 78);
    pm.fill(QColor(0x1f, 0x3f, 0x78));
    QPainter p(&pm);
    p.setPen(Qt::white);
    p.setFont(DesignFont("MS Sans Serif", 24, true));
    p.drawText(pm.rect(), Qt::AlignCenter, "ORVEL");
    return pm;
}

} // namespace

// Moves the old source out before the new one takes its place; a test hands the returned value
// back to restore it.
TScreenWidthSource SetSignonScreenWidthSource(TScreenWidthSource source) {
    TScreenWidthSource old = std::move(ScreenWidthSource());
    ScreenWidthSource() = std::move(source);
    return old;
}

// The first limit above w decides: 640 gives 9, 800 gives 11, 1024 gives 15 and 1920 gives 19. A
// width of 0 (no screen) falls in the lowest band and gives 9.
int LargeDisplayFontSize(int w) {
    if (w < 700) return 9;
    if (w < 750) return 10;
    if (w < 900) return 11;
    if (w < 1100) return 15;
    if (w < 1200) return 16;
    return 19;
}

TfrmSignon::TfrmSignon(QWidget* owner) : QDialog(owner), TSignonWindowLook(static_cast<QWidget&>(*this)) {
    setObjectName("frmSignon");
    setWindowTitle("ORVEL Sign-on");
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, 779, 580);
    RpcbiBroker = std::make_unique<TZUZIrezav>(nullptr);
    RpcbiBroker->SetName("RpcbiBroker");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(CreateIntroPanel(), 1);
    layout->addWidget(CreateLowerPanel(), 0);
    CreateSystemMenu();

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    ChainTabOrder();
    SetDesignedIntroLook();
    CenterOnScreen(this);

    FormCreate();
}

// The upper panel: the server's introductory text.
QFrame* TfrmSignon::CreateIntroPanel() {
    pnlUpper = new QFrame(this);
    pnlUpper->setObjectName("pnlUpper");
    pnlUpper->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* upperLayout = new QVBoxLayout(pnlUpper);
    upperLayout->setContentsMargins(4, 4, 4, 4);
    introText = new TPZKRichEdit(pnlUpper);
    introText->setObjectName("introText");
    introText->setReadOnly(true);
    // A vertical scroll bar, shown only when the text needs it.
    introText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    introText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    introText->SetURLDetect(true);
    // Reachable with Tab (after every other control), so that the text can be read from the keyboard.
    introText->setFocusPolicy(Qt::StrongFocus);
    introText->setAccessibleName("Introductory text");
    upperLayout->addWidget(introText);
    SetIntroView(introText);
    return pnlUpper;
}

// The lower panel: the logo and the menu button, the code panel beside them, the status strip
// below.
QFrame* TfrmSignon::CreateLowerPanel() {
    pnlLower = new QFrame(this);
    pnlLower->setObjectName("pnlLower");
    pnlLower->setFixedHeight(144);
    auto* lowerLayout = new QVBoxLayout(pnlLower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(0);

    auto* top = new QWidget(pnlLower);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(8, 8, 0, 0);
    topLayout->setSpacing(8);
    topLayout->addLayout(CreateLogoColumn(top));
    topLayout->addStretch(1);
    topLayout->addWidget(CreateCodePanel(top));
    lowerLayout->addWidget(top, 1);
    lowerLayout->addWidget(CreateStatusStrip(pnlLower), 0);
    return pnlLower;
}

// The logo with the menu button under it.
QVBoxLayout* TfrmSignon::CreateLogoColumn(QWidget* parent) {
    auto* logoColumn = new QVBoxLayout();
    logoColumn->setSpacing(4);
    imgLogo = new QLabel(parent);
    imgLogo->setObjectName("imgLogo");
    imgLogo->setFixedSize(117, 78);
    imgLogo->setPixmap(Logo());
    imgLogo->setAccessibleName("ORVEL logo");
    logoColumn->addWidget(imgLogo);
    btnSystemMenu = new QToolButton(parent);
    btnSystemMenu->setObjectName("btnSystemMenu");
    btnSystemMenu->setText("&Menu");
    btnSystemMenu->setAccessibleName("Menu");
    btnSystemMenu->setToolTip("Properties and About");
    btnSystemMenu->setPopupMode(QToolButton::InstantPopup);
    btnSystemMenu->setFocusPolicy(Qt::StrongFocus);
    logoColumn->addWidget(btnSystemMenu, 0, Qt::AlignLeft);
    logoColumn->addStretch(1);
    return logoColumn;
}

// The codes, OK and Cancel, and the verify-code change box, placed as designed.
QFrame* TfrmSignon::CreateCodePanel(QWidget* parent) {
    pnlRight = new QFrame(parent);
    pnlRight->setObjectName("pnlRight");
    pnlRight->setFixedWidth(349);
    // A right-aligned caption with its code edit beside it.
    auto codeRow = [this](const char* caption, const char* labelName, const char* editName, int top, QLabel*& label,
                          QLineEdit*& edit) {
        label = new QLabel(caption, pnlRight);
        label->setObjectName(labelName);
        label->setFont(DesignFont("MS Sans Serif", 13, true));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(0, top, 110, 25);
        edit = CodeEdit(pnlRight, editName);
        edit->move(116, top);
        label->setBuddy(edit);
        edit->setAccessibleName(QString(caption).remove('&').remove(':'));
    };
    codeRow("&Access Code:", "lblAccessCode", "accessCode", 6, lblAccessCode, accessCode);
    codeRow("&Verify Code:", "lblVerifyCode", "verifyCode", 40, lblVerifyCode, verifyCode);

    btnOk = new QPushButton("&OK", pnlRight);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(236, 6, 97, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", pnlRight);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(236, 40, 97, 25);
    btnCancel->setAutoDefault(false);
    cbxChangeVerifyCode = new QCheckBox("C&hange Verify Code", pnlRight);
    cbxChangeVerifyCode->setObjectName("cbxChangeVerifyCode");
    cbxChangeVerifyCode->setFont(DesignFont("Microsoft Sans Serif", 13, true));
    cbxChangeVerifyCode->setGeometry(116, 74, 220, 22);
    cbxChangeVerifyCode->setChecked(false);
    return pnlRight;
}

// The status strip: four framed cells, each a caption and the value the sign-on fills in.
QWidget* TfrmSignon::CreateStatusStrip(QWidget* parent) {
    auto* strip = new QWidget(parent);
    strip->setObjectName("pnlStatus");
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(2, 2, 2, 2);
    stripLayout->setSpacing(2);
    const QFont captionFont = DesignFont("MS Sans Serif", 15);
    QFont valueFont = DesignFont("MS Sans Serif", 15, true);
    auto cell = [&](const char* caption, const char* name, int stretch) {
        auto* frame = new QFrame(strip);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        auto* l = new QHBoxLayout(frame);
        l->setContentsMargins(4, 1, 4, 1);
        auto* c = new QLabel(caption, frame);
        c->setFont(captionFont);
        auto* v = new QLabel(frame);
        v->setObjectName(name);
        v->setFont(valueFont);
        v->setTextFormat(Qt::PlainText);
        l->addWidget(c);
        l->addWidget(v, 1);
        stripLayout->addWidget(frame, stretch);
        return v;
    };
    lblServer = cell("Server:", "lblServer", 3);
    lblVolume = cell("Volume:", "lblVolume", 2);
    lblUCI = cell("UCI:", "lblUCI", 2);
    lblPort = cell("Port:", "lblPort", 1);
    return strip;
}

// "&Properties..." and "&About ZUZIrezav": behind the menu button, or where windows have a system
// menu of their own (Windows) in it instead.
void TfrmSignon::CreateSystemMenu() {
    SystemMenu = new QMenu(this);
    SystemMenu->setObjectName("SystemMenu");
    QAction* props = SystemMenu->addAction("&Properties...");
    props->setObjectName("actProperties");
    props->setData(SC_Configure);
    QAction* about = SystemMenu->addAction(QStr("&About " + std::string("ZUZIrezav")));
    about->setObjectName("actAbout");
    about->setData(SC_About);
    connect(SystemMenu, &QMenu::triggered, this, [this](QAction* a) { SystemCommand(a->data().toInt()); });
    btnSystemMenu->setMenu(SystemMenu);
    if (AddToSystemMenu(this, {{SC_Configure, props->text()}, {SC_About, about->text()}})) btnSystemMenu->hide();
}

// The codes first, the introductory text last; the access code has the focus.
void TfrmSignon::ChainTabOrder() {
    setTabOrder(accessCode, verifyCode);
    setTabOrder(verifyCode, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, cbxChangeVerifyCode);
    setTabOrder(cbxChangeVerifyCode, btnSystemMenu);
    setTabOrder(btnSystemMenu, introText);
    accessCode->setFocus();
}

// The designed intro text look: Courier New bold 11 in the window text colour on the window colour.
void TfrmSignon::SetDesignedIntroLook() {
    TSignonFont designed;
    designed.Name = "Courier New";
    designed.Size = 11;  // 15 pixels high
    designed.Style = fsBold;
    designed.Color = clWindowText;
    SetIntroFont(designed);
    SetIntroBackColor(clWindow);
}

TfrmSignon::~TfrmSignon() {
    // Codes typed but never sent (Cancel) go with the window.
    WipeCodeEdit(*accessCode);
    WipeCodeEdit(*verifyCode);
}

// Runs once, at the end of construction. The large-display font is set before the defaults are
// recorded, so it is part of them; the stored settings come last, so they win over both.
void TfrmSignon::FormCreate() {
    // 1. The shared broker's program.
    if (QCoreApplication::applicationFilePath().contains("Brimvault")) IsSharedBroker = true;
    // 2. Large display.
    std::string scheme = ReadSetting(Settings::AppearanceCurrent);
    // The scheme name is compared in capitals, so "Large" and "large" both match. The unsigned
    // char parameter matters: toupper is undefined for negative values other than EOF.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::toupper(c); });
    const int screenWidth = SignonScreenWidth();
    // Either condition is enough. A 1024-pixel screen with a "large" scheme gets 15 points, a
    // 640-pixel screen gets 9 under any scheme, and a 1024-pixel screen with another scheme keeps
    // the designed 11.
    if (scheme.find("LARGE") != std::string::npos || screenWidth < 800) {
        FStartMaximized = true;
        TSignonFont f = IntroFont();
        f.Size = LargeDisplayFontSize(screenWidth);
        SetIntroFont(f);
    }
    // 3. Stay on top.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // 4. The designed look becomes the default settings.
    TSignonConfiguration config;  // creates SignonDefaults and InitialValues when needed
    TSignonValues& d = DefaultSignonConfiguration;
    d.FBackColor = IntroBackColor();
    d.FHeight = Height();
    d.FWidth = Width();
    d.SetPosition("0");
    d.SetSize("0");
    d.FLeft = Left();
    d.FTop = Top();
    const TSignonFont& font = IntroFont();
    // Face and size are joined by a caret: the designed look gives "Courier New^11", or "Courier
    // New^9" on a 640-pixel screen.
    d.SetIntroFont(font.Name + "^" + IntToStr(font.Size));
    d.SetIntroFontStyles(StoreFontStyle(font.Style));
    d.SetTextColor(font.Color);
    // SignonDefaults is dereferenced here, so config has to be constructed first even though it is
    // not used by name.
    SignonDefaults->SetEqual(d);
    // 5. The stored settings.
    try {
        // A failure is reported and goes no further: the window still opens, with whatever look it
        // has by then.
        ApplySignonSettings(*this);
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
}

// Keeps only the address. The broker stays the caller's and must live as long as this window may
// use it.
void TfrmSignon::PrepareSignonForm(TZUZIrezav& broker) { LoginfrmSignOnBroker = &broker; }

TZUZIrezav& TfrmSignon::SignOnBroker() { return LoginfrmSignOnBroker ? *LoginfrmSignOnBroker : *RpcbiBroker; }

// Returns true when the user has to type codes and false when the server reports a sign-on without
// them. It also fixes the broker for the later steps, so PrepareSignonForm has to come before it.
bool TfrmSignon::SetUpSignOn() {
    if (!LoginfrmSignOnBroker) LoginfrmSignOnBroker = RpcbiBroker.get();
    TZUZIrezav& b = *LoginfrmSignOnBroker;
    TStringList reply;
    try {
        b.SetRemoteProcedure("KVY SIGNON SETUP");
        b.Call();
        reply = b.Results();
    } catch (const std::exception&) {
        // A failed set-up call is not reported here. The answer "codes needed" leads on to the
        // window, with the status labels as they were.
        return true;
    }
    // A short reply is allowed: with two lines, the server and volume are shown and UCI and port
    // become empty.
    auto line = [&](int i) { return i < reply.Count() ? QStr(reply[i]) : QString(); };
    lblServer->setText(line(0));
    lblVolume->setText(line(1));
    lblUCI->setText(line(2));
    lblPort->setText(line(3));
    const TSignonSetupReply setup = ReadSignonSetupReply(reply);
    b.LogIn().IsProductionAccount = setup.IsProductionAccount;
    b.LogIn().DomainName = setup.DomainName;
    return !setup.SignedOnWithoutCodes;
}

std::string TfrmSignon::ServerLabel() const { return StdStr(lblServer->text()); }

// The server call comes first: if it throws, the help file has not been touched and there is
// nothing to put back.
void TfrmSignon::FormShow() {
    TStringList lines;
    TZUZIrezav& b = SignOnBroker();
    b.SetRemoteProcedure("KVY INTRO MSG");
    b.lstCall(lines);
    introText->SetLines(lines.Lines());
    SavedHelpFile = Application().HelpFile;
    Application().HelpFile = ReadSettingFileName(Settings::BrokerDr) + "\\quormet.hlp";
}

// The value of exec is ignored on purpose: close ends the dialog as rejected even after a
// successful sign-on, so Tag carries the result.
int TfrmSignon::ShowModal() {
    FormShow();
    // The maximized bit is added to the present state, which keeps the other state bits.
    if (FStartMaximized) setWindowState(windowState() | Qt::WindowMaximized);
    accessCode->setFocus();
    exec();
    return Tag;
}

void TfrmSignon::BringToFront() { orvel::BringToFront(this); }

void TfrmSignon::btnOkClick() {
    TZUZIrezav& b = SignOnBroker();
    Tag = 0;
    // The codes as shown (upper case) leave the edits, which are wiped at once; the verify code
    // is kept for a change of it until OK ends.
    const TSecret verify = ReadCodeEdit(*verifyCode, true);
    TSecret codes = ReadCodeEdit(*accessCode, true);
    codes.Append(';');
    codes.Append(verify.View());
    WipeCodeEdit(*accessCode);
    WipeCodeEdit(*verifyCode);
    try {
        TSecret encoded = Encrypt(codes);
        codes.Clear();
        const TSignonWindowVerdict verdict = ReadSignonWindowReply(b.CallWithSecret("KVY AV CODE", encoded));
        encoded.Clear();
        using TKind = TSignonWindowVerdict::TKind;
        if (verdict.Kind == TKind::Refused) {
            RPCBShowErrMsg(verdict.ErrorText);
            close();
            return;
        }
        if (verdict.Kind == TKind::ChangeVerifyCode) {
            ShowMessageBox("You must change your VERIFY CODE at this time.", "", mbOK, TMsgKind::Warning);
            if (DoVerify(verify)) Tag = 1;
            close();
            return;
        }
        if (verdict.Kind == TKind::TryAgain) {
            // Both edits are empty already.
            RPCBShowErrMsg(verdict.ErrorText);
            accessCode->setFocus();
            return;
        }
        Tag = 1;
        if (cbxChangeVerifyCode->isChecked()) DoVerify(verify);
        if (!verdict.Greeting.empty()) {
            TfrmSignonMsg message(this);
            message.mmoMsg->SetLines(verdict.Greeting);
            ShowApplicationAndFocusOK(Application());
            message.exec();
        }
        close();
    } catch (const std::exception&) {
        btnCancelClick();
    }
}

void TfrmSignon::btnCancelClick() {
    TZUZIrezav& b = SignOnBroker();
    b.LogIn().ErrorText = "User Cancelled Login Process";
    close();
}

// The secret read from the edit is a temporary that lives until the other overload returns, long
// enough for its reference parameter.
bool TfrmSignon::DoVerify() { return DoVerify(ReadCodeEdit(*verifyCode, false)); }

// The change dialog works on the broker that is signing on, so it has to be given that broker
// before the change starts.
bool TfrmSignon::DoVerify(const TSecret& verify) {
    TVCEdit edit(nullptr);
    edit.ZUZIrezav = &SignOnBroker();
    return edit.ChangeVCKnowOldVC(verify.View());
}

void TfrmSignon::FormClose() {
    // done can run more than once for a window; the flag keeps the settings from being stored, and
    // the help file from being reset, a second time.
    if (FClosed) return;
    FClosed = true;
    try {
        // The exception is caught here so that the help file below is restored even when storing
        // fails.
        StoreSignonSettingsOnClose(*this);
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
    Application().HelpFile = SavedHelpFile;
}

void TfrmSignon::done(int r) {
    // Must come before QDialog::done, which hides the window: the settings are taken while it is
    // still showing.
    FormClose();
    QDialog::done(r);
}

void TfrmSignon::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Escape goes through the Cancel button so that ErrorText is set; the dialog's own Escape
        // handling would close without it.
        btnCancel->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmSignon::contextMenuEvent(QContextMenuEvent* e) { SystemMenu->exec(e->globalPos()); }

bool TfrmSignon::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (const int command = SystemMenuCommand(message)) {
        SystemCommand(command);
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}

void TfrmSignon::SystemCommand(int command) {
    // The codes are typed next: the focus goes back to the control that had it, or to the
    // access code when the Menu button had it.
    struct FocusBack {
        TfrmSignon* w;
        QPointer<QWidget> before;
        ~FocusBack() {
            QWidget* to = before && before != w->btnSystemMenu && w->isAncestorOf(before) ? before.data() : w->accessCode;
            to->setFocus(Qt::OtherFocusReason);
        }
    } focusBack{this, focusWidget()};
    if (command == SC_Configure) {
        if (IsSharedBroker) showMinimized();
        struct Normal {
            TfrmSignon* w;
            ~Normal() { w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)); }
        } normal{this};
        try {
            TSignonConfiguration config(this);
            ShowApplicationAndFocusOK(Application());
            config.ShowModal();
        } catch (const std::exception& e) {
            Application().HandleException(e);
        }
    } else if (command == SC_About) {
        TfrmErrMsg about;
        about.setWindowTitle("About ZUZIrezav");
        about.AddLine("ZUZIrezav Version is " + RpcbiBroker->BrokerVersion());
        ShowApplicationAndFocusOK(Application());
        about.exec();
    }
}

}  // namespace orvel
