// Server selection: the known servers of the machine and of the user, and the "Connect To"
// dialog that lets the user pick one, shows its address and port, and adds new ones.
// A server entry is a value name of the key Software\Orvel\Broker\Servers: the address, a ","
// and the listener port (10.1.2.3,9200); the value's data is empty and never read.
#pragma once
#include "RpcNet.h"
#include "Rpcconf1Servers.h"
#include "SettingsTable.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace orvel {

// 1 when a server was chosen (Server and Port set to its address and port), 2 when the user
// cancelled (Server and Port unchanged).
int GetServerInfo(std::string& Server, std::string& Port);
// The dotted address of a server name, or the lookup's failure text ("Unknown!", ...).
std::string GetServerIP(const std::string& ServerName);
// True when every character is a decimal digit or "." (the empty text included).
bool IsIPAddress(const std::string& Val);

class TrpcConfig : public QDialog {
    Q_OBJECT
public:
    explicit TrpcConfig(QWidget* parent = nullptr);
    ~TrpcConfig() override;

    QComboBox* cboServer;
    QLabel* lblAddress;
    QLabel* Panel4;
    QLabel* lblPort;
    QLabel* pnlPort;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QPushButton* New;

    std::vector<std::string> ServerPairs;  // the entries, in list order
    std::string OrigHelp;                  // the application's help file before the dialog
    int HelpContext = 4;

    void FormCreate();
    void cboServerClick();
    void butOkClick();
    void butCancelClick();
    void NewClick();
    void btnHelpClick();
    void FormClose();

    void done(int r) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TAddressPanelHook FOldPanelHook;
};

// Module state: the dialog while it exists, its result, the server and port picked so far,
// and the host-lookup instance held while the dialog exists.
extern TrpcConfig* rpcConfig;
extern int ButtonStatus;
extern std::string rServer;
extern std::string rPort;
extern int TaskInstance;

}  // namespace orvel
