#include "ownfonts.h"

#include <fontconfig/fontconfig.h>

namespace ownfonts {

void useOnlyOwnFonts()
{
    // Set as current, the configuration is never loaded from the system's files: FcInit finds
    // one already there. fontconfig holds it to the end of the process.
    if (FcConfig *config = FcConfigCreate()) {
        if (!FcConfigSetCurrent(config))
            FcConfigDestroy(config);
    }
}

} // namespace ownfonts
