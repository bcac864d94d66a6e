// The desktop launcher's window TfDeskTop. Everything happens while the window is being created:
// FormCreate reads the server from the command line (or lets the user pick one), connects and
// signs the user on, creates the application context, keeps the signed-on user's values and
// runs Button1Click, which opens the ordering site's home page in the browser. Every path ends
// the application; the window is never seen (no border, no size).
//
// What the launcher shares with the patient-order program (command line, Short, the URL's
// encoding, the JOVR3 settings, starting the browser) is in patient_order/OrderSite.h.
#pragma once
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QPushButton;
namespace orvel {
class TComponent;
class TOrvelUser;
class TVQGets;
class TVQLister;
class TZUZIrezav;
}  // namespace orvel

// Program-wide values of the run, all text, empty meaning "not known".
namespace DeskTopApp {
extern std::string DUZ, UN, SN, SC, L5;
// Empties every value (a new run).
void ClearValues();
// Copies the signed-on user's fields: DUZ, UN, SN (third piece of the division), SC (the service
// with "&" made a blank and "@", "#" dropped), L5 (Short of the name).
void StoreUserValues(const orvel::TOrvelUser& user);
} // namespace DeskTopApp

inline constexpr const char* DESKTOP_APPLICATION_TITLE = "JOVR3 Desktop";
inline constexpr const char* DESKTOP_CAPTION = "JOVR3 Desk Top Application";
inline constexpr const char* DESKTOP_CONTEXT = "LUMQ JOVR3";
inline constexpr const char* HOME_URL_PATH = "/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3HOME&DZ=";
// The broker's design-time server; a cancelled server dialog leaves it (and port 9202) in force.
inline constexpr const char* DESKTOP_DESIGN_SERVER = "localhost";
inline constexpr int DESKTOP_DESIGN_PORT = 9202;

inline constexpr const char* MSG_NO_CONNECTION = "Connection to server could not be established!";
inline constexpr const char* MSG_NO_CONTEXT = "You have not been granted access for this option";
inline constexpr const char* MSG_NO_USER = "User identity could not be established";
inline constexpr const char* MSG_NO_BROWSER = "Failed to connect to Pellus.\r\nApplication will terminate.";

// The home page's URL from the program-wide values: siteBase, the fixed path and the keys DZ, SN,
// L5 and UR in this order, each value percent-encoded.
std::string HomePageURL(const std::string& siteBase);

class TfDeskTop : public QWidget {
    Q_OBJECT
public:
    // Creates the window with its stored settings and runs FormCreate with these arguments (the
    // program's command line without the program name). An exception that escapes FormCreate is
    // reported through the application's exception handling and ends the application.
    explicit TfDeskTop(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
    ~TfDeskTop() override;

    QPushButton* Button1 = nullptr;
    orvel::TZUZIrezav* ZUZIrezav1 = nullptr;
    orvel::TVQGets* VQGets1 = nullptr;
    orvel::TVQLister* VQLister1 = nullptr;

    void FormCreate(const std::vector<std::string>& arguments);
    void Button1Click();
    // The user-name abbreviation (the rule shared with the patient-order program).
    std::string Short(const std::string& UserName) const;

private:
    std::unique_ptr<orvel::TComponent> FComponents;  // owner of the window's components
};

// The window of the run.
extern TfDeskTop* fDeskTop;
