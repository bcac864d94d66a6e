#include "FormHooks.h"

TFormHooks& FormHooks() {
    static TFormHooks hooks;
    return hooks;
}
