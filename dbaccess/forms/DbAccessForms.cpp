/*
 * Supplies the two modal windows behind the display hooks. Each call builds a fresh window, fills
 * it, runs it until it closes and then destroys it. Until the registration has run, the hooks do
 * not reach these windows.
 */
#include "DbAccessForms.h"

#include "FrmDisplayError.h"
#include "FrmDisplayHelp.h"
#include "VQFormHooks.h"
#include "VQSections.h"

#include <QPushButton>

#include <memory>

namespace orvel {

namespace {

void ShowErrorWindow(const TVQErrorObj& error, bool helpAvailable, const TVQHelpList& helpList) {
    auto window = std::make_unique<TFrmDisplayError>();
    window->setWindowTitle(QString::fromLatin1(("Error # " + error.ErrorNumber + " Report").c_str()));
    window->ShowError(error.FileNumber, error.FieldNumber, error.IENS, error.MessageLines);
    window->btnHelp->setVisible(helpAvailable);
    // Capturing helpList by reference works because exec() returns only after the window has
    // closed, while the caller's list still exists.
    window->OnHelp = [&helpList] {
        for (const auto& help : helpList) help->DisplayHelp();
    };
    window->exec();
}

void ShowHelpWindow(const TVQHelpObj& help) {
    auto window = std::make_unique<TFrmDisplayHelp>();
    window->setWindowTitle("Help Display");
    window->ShowHelp(help.HelpText);
    window->btnPrint->setVisible(false);
    window->exec();
}

} // namespace

void RegisterDbAccessForms() {
    TVQFormHooks& hooks = VQFormHooks();
    hooks.DisplayError = ShowErrorWindow;
    hooks.DisplayHelp = ShowHelpWindow;
}

}  // namespace orvel
