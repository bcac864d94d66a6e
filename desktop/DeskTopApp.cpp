#include "DeskTopApp.h"

#include "Application.h"
#include "Exceptions.h"
#include "FormSupport.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "PortNumber.h"
#include "OrderSite.h"
#include "ProgramFailure.h"
#include "Rpcconf1.h"
#include "Trpcb.h"
#include "VQGets.h"
#include "VQLister.h"

#include <QPushButton>

#include <exception>

using namespace orvel;

TfDeskTop* fDeskTop = nullptr;

namespace DeskTopApp {
std::string DUZ, UN, SN, SC, L5;

void ClearValues() {
    DUZ.clear();
    UN.clear();
    SN.clear();
    SC.clear();
    L5.clear();
}

void StoreUserValues(const TOrvelUser& user) {
    UN = user.Name;
    SN = Piece(user.Division, "^", 3);
    SC = Translate(user.ServiceSection, "&@#", " ");
    L5 = ::Short(UN);
}
} // namespace DeskTopApp

std::string HomePageURL(const std::string& siteBase) {
    using namespace DeskTopApp;
    return BuildSiteURL(siteBase, HOME_URL_PATH, {{"DZ", DUZ}, {"SN", SN}, {"L5", L5}, {"UR", SC}});
}

TfDeskTop::TfDeskTop(const std::vector<std::string>& arguments, QWidget* parent) : QWidget(parent) {
    fDeskTop = this;
    setObjectName("fDeskTop");
    setWindowTitle(DESKTOP_CAPTION);
    // No border and no border icons; the client area is the whole window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    SetDesignFont(this, "MS Sans Serif", 11);
    setMinimumSize(5, 5);
    setMaximumHeight(240);
    resize(193, 123);
    PlaceWindow(this, 456, 257);

    Button1 = new QPushButton("Button1", this);
    Button1->setObjectName("Button1");
    Button1->setFocusPolicy(Qt::ClickFocus);  // not reachable with the Tab key
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // The window's components as its stored description has them.
    FComponents = std::make_unique<TComponent>();
    ZUZIrezav1 = CreateStoredBroker(FComponents.get(), DESKTOP_DESIGN_PORT, "0", DESKTOP_DESIGN_SERVER);

    // A record reader and a lister for file 200, field .01, linked to the broker. The launcher
    // never calls them.
    VQGets1 = new TVQGets(FComponents.get());
    VQGets1->SetName("VQGets1");
    VQGets1->SetZUZIrezav(ZUZIrezav1);
    VQGets1->SetFileNumber("200");
    VQGets1->FieldNumbers().SetText(".01");
    VQLister1 = new TVQLister(FComponents.get());
    VQLister1->SetName("VQLister1");
    VQLister1->SetZUZIrezav(ZUZIrezav1);
    VQLister1->SetFileNumber("200");
    VQLister1->FieldNumbers().SetText(".01");

    // An exception out of the creation handler is shown, and the run ends: the window cannot be
    // seen, so a launcher that went on would stay behind without anything to close it with.
    try {
        FormCreate(arguments);
    } catch (const std::exception& e) {
        LogProgramFailure(ZUZIrezav1, "", &e);
        Application().HandleException(e);
        Application().Terminate();
    }
}

TfDeskTop::~TfDeskTop() {
    FComponents.reset();  // the broker closes its connection
    if (fDeskTop == this) fDeskTop = nullptr;
}

std::string TfDeskTop::Short(const std::string& UserName) const { return ::Short(UserName); }

void TfDeskTop::FormCreate(const std::vector<std::string>& arguments) {
    using namespace DeskTopApp;
    resize(0, 0);  // the size limits of the window keep 5 x 5 of it

    const TCommandLine commandLine(arguments);
    std::string server = commandLine.Value("S");
    std::string port = commandLine.Value("P");
    bool useServer = true;
    if (server.empty() || port.empty()) useServer = GetServerInfo(server, port) != 2;
    // A cancelled server dialog leaves the broker's own server and port in force.
    if (useServer) {
        ZUZIrezav1->SetServer(server);
        ZUZIrezav1->SetListenerPort(StrToPort(port));
    }

    try {
        ZUZIrezav1->SetConnected(true);
    } catch (const EBrokerError& e) {
        ShowMessage(WithWhereToLook(MSG_NO_CONNECTION, LogProgramFailure(ZUZIrezav1, "", &e)));
        Application().Terminate();
        return;
    }

    if (!ZUZIrezav1->CreateContext(DESKTOP_CONTEXT)) {
        ShowMessage(WithWhereToLook(
            MSG_NO_CONTEXT,
            LogProgramFailure(ZUZIrezav1, std::string("The server refused the context ") + DESKTOP_CONTEXT + ".")));
        Application().Terminate();
        return;
    }

    DUZ = ZUZIrezav1->User().DUZ;
    if (DUZ.empty()) {
        ShowMessage(WithWhereToLook(
            MSG_NO_USER, LogProgramFailure(ZUZIrezav1, "The server gave no user number (DUZ) for the signed-on user.")));
        Application().Terminate();
        return;
    }
    StoreUserValues(ZUZIrezav1->User());

    Button1Click();

    close();
    Application().Terminate();
}

void TfDeskTop::Button1Click() {
    const std::string url = HomePageURL(SiteBase());
    // Only the first browser program: the launcher has no second one to try.
    std::string tried;
    if (!StartBrowser(BrowserPrograms().front(), url, &tried)) {
        ShowMessageBox(WithWhereToLook(MSG_NO_BROWSER, ReportNoBrowser("JOVR3DeskTop", ZUZIrezav1, tried)), "", mbOK,
                       TMsgKind::Error);
        Application().Terminate();
        return;
    }
    Application().Succeeded();
}
