// The real debug information window in debug mode: after a TLS connection it shows the protocol
// version, the cipher and the server certificate's subject.
#include "BrokerForms.h"
#include "MServer.h"
#include "MServerTls.h"
#include "ModalDriver.h"
#include "TlsCertificates.h"
#include "Wsockc.h"
#include "fDebugInfo.h"
#include "ProcedureGroups.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace orvel;

TEST(DebugWindowTls, ShowsTheProtocolAndTheServerCertificate) {
    RegisterBrokerForms();
    TlsCertificates certs;
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
    server.Start(0);
    QString caption, text;
    WhenModal<TfrmDebugInfo>([&](TfrmDebugInfo* d) {
        caption = d->windowTitle();
        text = Control<QLabel>(d, "lblDebugInfo")->text();
        Click(Control<QPushButton>(d, "btnOK"));
    });
    TPZKWinsock t;
    const int handle = t.NetworkConnect({.Server = "localhost",
                                         .ListenerPort = server.Port(),
                                         .TimeOut = 30,
                                         .ForegroundM = true,
                                         .Tls = TTlsSettings{true, certs.SiteCa(), ""}});
    ASSERT_GT(handle, 0);
    EXPECT_EQ(caption, "ZUZIrezav Debug Info");
    static const QRegularExpression expected(
        "^Encrypted: TLSv1\\.[23] \\([A-Z0-9_-]+\\)\nServer certificate: CN=localhost,O=ORVEL Test Site$");
    EXPECT_TRUE(expected.match(text).hasMatch()) << text.toStdString();
    t.NetworkDisconnect(handle);
    SetDebugInfoHook(nullptr);
}
