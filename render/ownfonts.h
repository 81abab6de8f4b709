// The headless renderer draws only in Velquor's own font files, so it needs nothing of the
// system's font set-up.
#pragma once

namespace ownfonts {

// Gives fontconfig an empty configuration before Qt first asks it for one: no system
// configuration is parsed and no font folder scanned; the fonts Velquor adds from its files are
// the only ones. Before the QGuiApplication; the editor, whose controls take the desktop's
// fonts, does not call it.
void useOnlyOwnFonts();

} // namespace ownfonts
