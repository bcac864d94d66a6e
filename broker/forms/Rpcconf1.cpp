#include "Rpcconf1.h"

#include "AddServer.h"
#include "Application.h"
#include "FormSupport.h"
#include "HelpFile.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "SettingsTable.h"
#include "WidgetPlatform.h"
#include "WsockcAddress.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace orvel {

// Points to the dialog while GetServerInfo runs and is null otherwise; it does not own it.
TrpcConfig* rpcConfig = nullptr;
// 1 after OK or when no dialog was needed, 2 after Cancel; this is what GetServerInfo returns.
int ButtonStatus = 1;
std::string rServer;
std::string rPort;
int TaskInstance = 0;

namespace {

// A typed text that Latin-1 cannot hold would be stored with "?" in its place.
bool Latin1Holds(const QString& text) { return QStr(StdStr(text)) == text; }

} // namespace

// Looks at the characters only, not at the form: "1.2" counts as an address, and so does an empty
// text.
bool IsIPAddress(const std::string& Val) {
    for (char c : Val)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// A numeric address is returned as it is, without a name lookup. The library handle is opened and
// closed within this call, apart from TaskInstance.
std::string GetServerIP(const std::string& ServerName) {
    const int inst = libOpen();
    std::string result;
    if (IsIPAddress(ServerName)) {
        result = ServerName;
    } else {
        libGetHostIP1(inst, ServerName, result);
    }
    libClose(inst);
    return result;
}

TrpcConfig::TrpcConfig(QWidget* parent) : QDialog(parent) {
    setObjectName("rpcConfig");
    setWindowTitle("Connect To");
    // Designed by its client area: single border without border icons (on Windows a frame that
    // does not resize).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(397, 157);
    SetDesignFont(this, "System", 13);

    cboServer = new QComboBox(this);
    cboServer->setObjectName("cboServer");
    cboServer->setEditable(false);
    cboServer->setGeometry(8, 16, 385, 24);
    cboServer->setMaxVisibleItems(6);
    cboServer->setToolTip("Choose a Server Name");
    cboServer->setAccessibleName("Server");
    cboServer->setAccessibleDescription("Choose a Server Name");
    cboServer->installEventFilter(this);
    connect(cboServer, &QComboBox::activated, this, [this](int) { cboServerClick(); });

    const QFont boldButton = DesignFont("System", 13, true);
    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setFont(boldButton);
    btnOk->setGeometry(8, 56, 89, 27);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setFont(boldButton);
    btnCancel->setGeometry(104, 56, 89, 27);
    New = new QPushButton("&New", this);
    New->setObjectName("New");
    New->setGeometry(200, 56, 89, 27);
    btnHelp = new QPushButton("&Help", this);
    btnHelp->setObjectName("btnHelp");
    btnHelp->setGeometry(296, 56, 89, 27);
    connect(btnOk, &QPushButton::clicked, this, [this] { butOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { butCancelClick(); });
    connect(New, &QPushButton::clicked, this, [this] { NewClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });

    auto* bar = new QFrame(this);
    bar->setObjectName("pnlBottom");
    bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->setGeometry(0, 121, 397, 36);
    SetDesignFont(bar, "MS Sans Serif", 15);
    const QFont barBold = DesignFont("MS Sans Serif", 15, true);
    lblAddress = new QLabel("Address:", bar);
    lblAddress->setGeometry(8, 8, 64, 20);
    Panel4 = new TElidedLabel("255.255.255.255", bar);
    Panel4->setObjectName("Panel4");
    Panel4->setFont(barBold);
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel4->setAlignment(Qt::AlignCenter);
    Panel4->setGeometry(76, 5, 150, 26);
    Panel4->setAccessibleName("Address");
    lblPort = new QLabel("Port:", bar);
    lblPort->setGeometry(244, 8, 40, 20);
    pnlPort = new QLabel("99999", bar);
    pnlPort->setObjectName("pnlPort");
    pnlPort->setFont(barBold);
    pnlPort->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlPort->setAlignment(Qt::AlignCenter);
    pnlPort->setGeometry(288, 5, 80, 26);
    pnlPort->setAccessibleName("Port");

    // A lookup that fails while the dialog exists shows "Unknown!" in the address panel.
    FOldPanelHook = SetAddressPanelHook([this](const std::string& text) { Panel4->setText(QStr(text)); });

    FormCreate();
}

TrpcConfig::~TrpcConfig() {
    // The installed hook captures this dialog, so the earlier hook must be back before the panel
    // is gone.
    SetAddressPanelHook(std::move(FOldPanelHook));
    // FormClose does this too, but only when done runs; a dialog that was never shown relies on
    // this line.
    Application().HelpFile = OrigHelp;
}

void TrpcConfig::FormCreate() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    OrigHelp = Application().HelpFile;
    Application().HelpFile = ReadSettingFileName(Settings::BrokerDr) + "\\quormet.hlp";
    ServerPairs.clear();
}

void TrpcConfig::cboServerClick() {
    const int index = cboServer->currentIndex();
    // An empty list has index -1; the upper bound guards against a list longer than ServerPairs.
    if (index < 0 || index >= static_cast<int>(ServerPairs.size())) return;
    const std::string entry = ServerPairs[static_cast<size_t>(index)];
    // An entry is the address and the port joined by a comma: "HOST,9200" gives the port "9200"
    // and the address "HOST".
    rPort = ServerEntryPort(entry);
    pnlPort->setText(QStr(rPort));
    rServer = ServerEntryAddress(entry);
    Panel4->setText(QStr(GetServerIP(rServer)));
}

void TrpcConfig::butOkClick() {
    ButtonStatus = 1;
    // The controls are read before done, which runs FormClose and empties them.
    rServer = ServerEntryAddress(StdStr(cboServer->currentText()));
    rPort = StdStr(pnlPort->text());
    done(QDialog::Accepted);
}

void TrpcConfig::butCancelClick() {
    ButtonStatus = 2;
    // After Cancel this is the whole entry, port included; GetServerInfo does not pass it on when
    // ButtonStatus is 2.
    rServer = StdStr(cboServer->currentText());
    rPort = StdStr(pnlPort->text());
    done(QDialog::Rejected);
}

void TrpcConfig::NewClick() {
    auto frm = std::make_unique<TfrmAddServer>(this);
    if (frm->exec() != QDialog::Accepted) return;
    const QString address = frm->edtAddress->text();
    const QString port = frm->edtPortNumber->text();
    frm.reset();
    // An IPv6 address goes into the list bare, as an administrator writes it (fd00::17,9200=):
    // the entry is split at its first ",", which an IPv6 address does not hold.
    const std::string entry = BareServer(StdStr(address)) + "," + StdStr(port);
    // The entry becomes a value name of the settings (UTF-8): one that cannot be stored and read
    // back unchanged would break the list.
    const std::string stored = QStr(entry).toUtf8().toStdString();
    if (!Latin1Holds(address) || !Latin1Holds(port) || !IsValidRegValueName(stored)) {
        ShowMessageBox("The server \"" + StdStr(address) + "\" with the port \"" + StdStr(port) +
                           "\" cannot be added to the list of servers." + "\r\n" +
                           "An address and a port may hold only printable characters, without \"\\\" and \"/\".",
                       "Add Server", mbOK, TMsgKind::Warning);
        return;
    }
    AddSettingEntry(Settings::UserServers, stored);
    ServerPairs.push_back(entry);
    cboServer->addItem(QStr(entry));
    const QString wanted = QStr(entry);
    for (int i = cboServer->count() - 1; i >= 0; --i) {
        if (cboServer->itemText(i) == wanted) {
            cboServer->setCurrentIndex(i);
            break;
        }
    }
    cboServerClick();
}

void TrpcConfig::btnHelpClick() { ShowHelpFile(Application().HelpFile, HelpContext); }

void TrpcConfig::FormClose() {
    cboServer->clear();
    pnlPort->clear();
    ServerPairs.clear();
    Application().HelpFile = OrigHelp;
}

void TrpcConfig::done(int r) {
    FormClose();
    QDialog::done(r);
}

void TrpcConfig::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the Cancel button to set ButtonStatus to 2; a plain reject would leave it
        // at 1 and the choice would count as OK.
        btnCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TrpcConfig::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The server list stretches with the window's width.
    cboServer->setGeometry(8, 16, width() - 12, 24);
}

void TrpcConfig::showEvent(QShowEvent* event) {
    CenterOnScreen(this);
    QDialog::showEvent(event);
}

bool TrpcConfig::eventFilter(QObject* watched, QEvent* event) {
    // A double click on the closed box looks the shown server up again; the event still goes on to
    // the box.
    if (watched == cboServer && event->type() == QEvent::MouseButtonDblClick) cboServerClick();
    return QDialog::eventFilter(watched, event);
}

// Returns ButtonStatus and fills Server and Port only when it is 1; after Cancel the caller's
// values stay as they were.
int GetServerInfo(std::string& Server, std::string& Port) {
    auto dialog = std::make_unique<TrpcConfig>();
    rpcConfig = dialog.get();
    TaskInstance = libOpen();
    // Cleans up on every way out, exceptions included: the library handle is closed, the global
    // pointer is cleared, and then the dialog is destroyed, which restores the help file and the
    // hook.
    struct Release {
        std::unique_ptr<TrpcConfig>& dialog;
        ~Release() {
            libClose(TaskInstance);
            rpcConfig = nullptr;
            dialog.reset();
        }
    } release{dialog};

    TServerList list = ReadServerList();
    // A reference to the dialog's own list, so filling it here is what cboServerClick later reads.
    std::vector<std::string>& pairs = dialog->ServerPairs;
    pairs = std::move(list.Entries);

    // An entry whose port is no port number could only end the program when it is chosen: it is
    // left out, and the user is told which.
    std::string skipped;
    for (const std::string& entry : list.LeftOut) skipped += "\r\n" + entry;
    if (!skipped.empty())
        ShowMessageBox("These server entries are left out because their port is not a number from 1 to 65535:" +
                           skipped,
                       "Connect To", mbOK, TMsgKind::Warning);

    // Set before the choice so that a single entry, which shows no dialog, counts as accepted and
    // not as an earlier Cancel.
    ButtonStatus = 1;
    // With no entry at all the default one is stored for the next time and used now; the list then
    // has one entry, so no dialog appears.
    if (pairs.empty()) {
        AddSettingEntry(Settings::MachineServers, DefaultServerEntry);
        pairs.push_back(DefaultServerEntry);
    }

    if (pairs.size() == 1) {
        rServer = ServerEntryAddress(pairs.front());
        rPort = ServerEntryPort(pairs.front());
    } else {
        for (const std::string& entry : pairs) dialog->cboServer->addItem(QStr(entry));
        dialog->cboServer->setCurrentIndex(0);
        // The first entry is preselected and its values are set by hand, so OK without touching
        // the list returns it.
        rServer = ServerEntryAddress(pairs.front());
        rPort = ServerEntryPort(pairs.front());
        dialog->pnlPort->setText(QStr(rPort));
        dialog->Panel4->setText(QStr(GetServerIP(rServer)));
        dialog->exec();
    }

    if (ButtonStatus == 1) {
        Server = rServer;
        Port = rPort;
    }
    return ButtonStatus;
}

}  // namespace orvel
