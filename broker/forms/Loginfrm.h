// The sign-on window: the user types the access and verify codes; the window asks the server
// for its set-up data and introductory text, sends the encoded codes and reacts to the
// server's verdict (refusal, another try, forced verify-code change, greeting message).
//
// The platform's system menu does not exist here: its two entries ("&Properties..." and
// "&About ZUZIrezav") are in the window's context menu (right click anywhere on the window
// outside the text fields) and behind the small menu button at the top left of the lower
// panel.
#pragma once
#include "FormHooks.h"
#include "Secret.h"
#include "Sgnoncnf.h"

#include <QDialog>

#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvel {
class TPZKRichEdit;
class TZUZIrezav;

constexpr int SC_Configure = 1;
constexpr int SC_About = 2;

// The window is also the part of itself that the sign-on settings change (TSignonWindowLook):
// its placement and the look of introText.
class TfrmSignon : public QDialog, public ISignonWindow, public TSignonWindowLook {
    Q_OBJECT
public:
    explicit TfrmSignon(QWidget* owner = nullptr);
    ~TfrmSignon() override;

    // ISignonWindow
    void PrepareSignonForm(TZUZIrezav& broker) override;
    bool SetUpSignOn() override;
    std::string ServerLabel() const override;
    // Runs the show steps (introductory text, help file), then the modal loop; returns Tag.
    // A failure of the show steps leaves the showing and reaches the caller.
    int ShowModal() override;
    void BringToFront() override;

    // The change with the verify code in verifyCode.
    bool DoVerify();
    // The system-menu commands (SC_Configure, SC_About).
    void SystemCommand(int command);

    // The result flag: 1 = signed on.
    int Tag = 0;
    std::string SavedHelpFile;
    TSignonValues DefaultSignonConfiguration;

    QFrame* pnlUpper;
    TPZKRichEdit* introText;
    QFrame* pnlLower;
    QLabel* imgLogo;
    QLabel* lblServer;
    QLabel* lblVolume;
    QLabel* lblUCI;
    QLabel* lblPort;
    QFrame* pnlRight;
    QLabel* lblAccessCode;
    QLabel* lblVerifyCode;
    QLineEdit* accessCode;
    QLineEdit* verifyCode;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QCheckBox* cbxChangeVerifyCode;
    QToolButton* btnSystemMenu;
    QMenu* SystemMenu;
    std::unique_ptr<TZUZIrezav> RpcbiBroker;
    // The broker that the window serves: the one handed over by PrepareSignonForm, else
    // (from SetUpSignOn on) its own RpcbiBroker.
    TZUZIrezav* LoginfrmSignOnBroker = nullptr;

    bool StartsMaximized() const { return FStartMaximized; }

protected:
    void done(int r) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // The system menu's own commands (Windows).
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The parts the constructor builds, in its order.
    QFrame* CreateIntroPanel();
    QFrame* CreateLowerPanel();
    QVBoxLayout* CreateLogoColumn(QWidget* parent);
    QFrame* CreateCodePanel(QWidget* parent);
    QWidget* CreateStatusStrip(QWidget* parent);
    void CreateSystemMenu();
    void ChainTabOrder();
    void SetDesignedIntroLook();

    void FormCreate();
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void FormClose();
    TZUZIrezav& SignOnBroker();
    // The change with the verify code that OK took out of verifyCode.
    bool DoVerify(const TSecret& verify);

    bool FStartMaximized = false;
    bool FClosed = false;
};

// The width of the screen as the large-display rule reads it; tests replace it (empty: the
// primary screen).
using TScreenWidthSource = std::function<int()>;
TScreenWidthSource SetSignonScreenWidthSource(TScreenWidthSource source);
// The intro font size (points) for a large display of this width.
int LargeDisplayFontSize(int screenWidth);

}  // namespace orvel
