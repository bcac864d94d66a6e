#include "VQFormHooks.h"

TVQFormHooks& VQFormHooks() {
    static TVQFormHooks hooks;
    return hooks;
}
