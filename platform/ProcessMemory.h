// A program whose memory holds access and verify codes while they are typed, read or sent (the
// window programs, orvel-rpc) protects it at start: it makes itself not dumpable (no core file,
// and no other process of the user may read its memory) and sets its core file size limit to 0.
// Whether core dumps are allowed (for debugging) is the program's to say; it is asked only once
// the process is protected.
#pragma once
#include <functional>

namespace orvel {

// Protects the process, then asks coreDumpsAllowed: only when it answers true is the process
// left as it started (dumpable, its core file size limit as it was). An empty function, or one
// that throws, allows nothing.
void ProtectProcessMemory(const std::function<bool()>& coreDumpsAllowed);

}  // namespace orvel
