// Settings by key name: API_GeneralQuery answers the values of the keys the
// app names, API_GeneralSave stores integer and text values. Each key reads
// or writes parameters of the bus.
#pragma once

#include "runtime/bsp_types.h"

void WEBCgiGeneralQueryCallback(u32 ulConnection);
void WEBCgiGeneralSaveCallback(u32 ulConnection);
