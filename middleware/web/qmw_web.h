// The web framework of the middleware: the layer between the HTTP engine
// and the app interface. One include for all of its modules.
#pragma once

#include "middleware/web/web_common.h"
#include "middleware/web/web_session.h"
#include "middleware/web/web_url.h"
#include "middleware/web/web_upload.h"
#include "middleware/web/web_mime.h"
#include "middleware/web/web_user.h"
#include "middleware/web/web_threadpool.h"
