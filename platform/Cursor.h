// The hourglass cursor. "If the screen cursor is the default one, show the hourglass until
// the step ends": ScopedHourglass does exactly that and restores on every return. Without a
// GUI (no hooks installed) it does nothing.
#pragma once
#include <functional>

namespace orvel {

struct CursorHooks {
    std::function<bool()> IsDefault;      // the screen cursor is the default one
    std::function<void()> ShowHourglass;
    std::function<void()> Restore;        // back to what it was before ShowHourglass
    std::function<void()> ResetToDefault; // the default cursor, whatever was shown
};

void SetCursorHooks(CursorHooks hooks);
// Sets the default cursor (used by error reporting, which resets the cursor).
void ResetCursorToDefault();

class ScopedHourglass {
public:
    // when is false: does nothing (a call that must not show the hourglass).
    explicit ScopedHourglass(bool when = true);
    ~ScopedHourglass();
    ScopedHourglass(const ScopedHourglass&) = delete;
    ScopedHourglass& operator=(const ScopedHourglass&) = delete;
    // Restores now (the step's own restore); the destructor then does nothing.
    void Restore();

private:
    bool active_ = false;
};

}  // namespace orvel
