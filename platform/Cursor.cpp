/*
 * Forwards cursor changes to installed hooks and does nothing where a hook is empty.
 */
#include "Cursor.h"

namespace orvel {

namespace {
CursorHooks& Hooks() {
    static CursorHooks hooks;
    return hooks;
}
} // namespace

void SetCursorHooks(CursorHooks hooks) { Hooks() = std::move(hooks); }

void ResetCursorToDefault() {
    if (Hooks().ResetToDefault) Hooks().ResetToDefault();
}

ScopedHourglass::ScopedHourglass(bool when) {
    auto& h = Hooks();
    // A nested hourglass finds the cursor no longer default and stays inactive, so the outer one
    // does the restoring.
    if (when && h.IsDefault && h.ShowHourglass && h.IsDefault()) {
        h.ShowHourglass();
        active_ = true;
    }
}

ScopedHourglass::~ScopedHourglass() { Restore(); }

void ScopedHourglass::Restore() {
    if (!active_) return;
    active_ = false;
    if (Hooks().Restore) Hooks().Restore();
}

}  // namespace orvel
