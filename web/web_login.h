// The login commands of the app (API_RequestSessionID, API_RequestCertificate,
// API_GetBaseInfo, API_GetMailboxData, API_Logout) and the users, roles and
// rights of the web framework that the command dispatch checks.
#pragma once

#include "runtime/bsp_types.h"

// Registers the five login commands. 0, or 1 when a registration failed.
u32 WEB_InitUserLoginCgiFunc();

// Roles with their rights, then the users: "administrator", the app user
// (name and password from web.adminusername / web.adminpassword; when the
// name is empty, "admin" with the default password setting, stored back),
// "superadmin", "api" and "ANONY". 0, or the code of the failing step.
u32 WEB_InitRightManagement();

// Command handlers.
void WEB_RequestSessionID(u32 ulConnection);
void WEB_RequestCertificate(u32 ulConnection);
void WEB_GetMailboxData(u32 ulConnection);
void WEB_Logout(u32 ulConnection);
