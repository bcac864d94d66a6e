// The patient-order program's main window TfMainForm: start-up (command line, server choice,
// connection and sign-on, application context), the patient's demographics (GetDemog), the
// eligibility gate with the hand-off to the ordering site (bPatientOrderClick), and the sending of
// an eligibility request (SendMsg). The window owns the run's data that these steps fill.
#pragma once
#include "R3MainGate.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QPushButton;
namespace orvel {
class TComponent;
class TZUZIrezav;
}  // namespace orvel
class TfMemoForm;

inline constexpr const char* APPLICATION_TITLE = "JOVR3 Patient Orders from HELVO Tools";
inline constexpr const char* JOVR3_CONTEXT = "LUMQ JOVR3";

// ---- Main window --------------------------------------------------------------------------

class TfMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Creates the window with its stored settings and runs FormCreate with these arguments
    // (the program's command line without the program name).
    explicit TfMainForm(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
    ~TfMainForm() override;

    QAction* mExit = nullptr;
    QPushButton* bPatientOrder = nullptr;
    orvel::TZUZIrezav* ZUZIrezav1 = nullptr;
    // The run's data, filled by start-up and GetDemog, read by the gate and SendMsg.
    TR3RunData RunData;
    // The hidden memo window that holds the request text; made by the gate, once.
    std::unique_ptr<TfMemoForm> fMemo;

    void FormCreate(const std::vector<std::string>& arguments);
    void FormActivate();
    void mExitClick();
    void GetDemog(const std::string& DFN);
    void bPatientOrderClick();
    void SendMsg();

protected:
    bool event(QEvent* e) override;

private:
    void ShowRequestWindow();
    void Disconnect();

    std::unique_ptr<orvel::TComponent> FComponents;  // owner of the window's components (the broker)
    bool FGateRan = false;
};

// The program's main window (the last one made, while it exists).
extern TfMainForm* fMainForm;
