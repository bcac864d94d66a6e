// The windows that the database-access components show, as the pure library sees them. This
// library has no widgets: the windows library (dbaccess/forms) fills these slots when it is
// registered (RegisterDbAccessForms). Until then showing an error or a help text shows nothing,
// like a window that was closed at once.
#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace orvel {

class TVQErrorObj;
class TVQHelpObj;

struct TVQFormHooks {
    // TVQErrorObj.DisplayError: the error in a new error window, modally; its Help button
    // (present only when helpAvailable) shows every help object of helpList in turn.
    std::function<void(const TVQErrorObj& error, bool helpAvailable,
                       const std::vector<std::unique_ptr<TVQHelpObj>>& helpList)>
        DisplayError;
    // TVQHelpObj.DisplayHelp: the help text in a new help window, modally.
    std::function<void(const TVQHelpObj& help)> DisplayHelp;
};

// The process's one set of slots.
TVQFormHooks& VQFormHooks();

}  // namespace orvel
