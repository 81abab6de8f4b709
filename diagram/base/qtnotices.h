// Keeps Qt's own notices that report no fault off standard error, so that the programs print
// only their own lines there.
#pragma once

namespace qtnotices {

// Installs a message handler that drops the notice Qt prints when it falls back to its own
// runtime folder because XDG_RUNTIME_DIR is unset (as root, in containers, under CI). Every
// other message goes on to the handler installed before. Call before the application object:
// Qt prints the notice while it is being made.
void dropHarmless();

} // namespace qtnotices
