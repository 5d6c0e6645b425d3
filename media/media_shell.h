// The "media" debug-shell group of media capture.
#pragma once

// Registers the group ("media Help") and its command table (level 3).
void MEDIA_RegisterDebugCmd();
