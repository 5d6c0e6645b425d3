// The media state record.
#include "datm/datm_media.h"

MEDIA_S_INFO g_MediaInfo;
