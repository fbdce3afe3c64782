// Between the files of the Windows variant (windows/): what the
// notification of the sound off (notice.cpp) needs to know of the window
// (windows.cpp).
#pragma once

#include <windows.h>

namespace platform {

// The game's window stands on the screen (null where SDL does not say
// which it is): a notification kept till then is shown now.
void windowOpened(HWND window);

}  // namespace platform
