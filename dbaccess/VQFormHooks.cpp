/*
 * Builds the one set of hooks at the first call.
 */
#include "VQFormHooks.h"

namespace orvel {

TVQFormHooks& VQFormHooks() {
    static TVQFormHooks hooks;
    return hooks;
}

}  // namespace orvel
