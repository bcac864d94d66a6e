/*
 * Keeps the process's hook set, built with empty slots at first use.
 */
#include "FormHooks.h"

namespace orvel {

TFormHooks& FormHooks() {
    static TFormHooks hooks;
    return hooks;
}

}  // namespace orvel
