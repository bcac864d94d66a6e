// The window programs and orvel-rpc hold access and verify codes in their memory while they are
// typed, read or sent. At start each of them makes itself not dumpable (no core file, and no
// other process of the user may read its memory) and sets its core file size limit to 0, unless
// the local machine's setting CoreDumps is "on" (for debugging).
#pragma once

namespace orvel {

// True when the setting CoreDumps allows core dumps ("on", in any letter case).
bool CoreDumpsAllowed();
// The start-up step: protected before the setting is read; left as the process started (core
// dumps as its limit allows) only when the setting allows them.
void ProtectProcessMemory();

}  // namespace orvel
