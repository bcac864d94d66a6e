// The local machine's setting CoreDumps: "on" lets the window programs and orvel-rpc leave core
// dumps (for debugging). Each of them hands CoreDumpsAllowed to ProtectProcessMemory
// (ProcessMemory.h) at start, which asks it once the process is protected.
#pragma once

namespace orvel {

// True when the setting CoreDumps allows core dumps ("on", in any letter case).
bool CoreDumpsAllowed();

}  // namespace orvel
