// The brake on password guessing of the app's login (API_RequestCertificate).
// Failed logins are counted per client address and per app uid; from the
// second failure in a row on, the next attempt of that address or uid waits
// 1 s, doubling with every further failure up to 16 s. The wait delays the
// answer, never the server: a held attempt leaves its worker at once and a
// soft timer queues the request again when its turn comes, and only two
// attempts of one address may wait at a time. The password is checked only
// when the turn comes, so the right one is always taken then; a right
// password clears the count of its address and uid.
#pragma once

#include "runtime/bsp_types.h"

// Sub id of the web task's timer message (1) that gives a held attempt its
// turn: parameter 1 the connection, parameter 2 the attempt's ticket.
enum : u16 { WEB_TIMER_LOGIN_TURN = 20000 };

enum WEB_E_LOGIN_BRAKE {
  WEB_LOGIN_GO = 0,    // check the password now
  WEB_LOGIN_HELD = 1,  // the request comes back when its turn comes: no answer now
  WEB_LOGIN_BUSY = 2,  // its address has attempts waiting already: refuse unchecked
};

// Before the password check of a login on the connection, for the app uid
// it names (null or empty: none).
WEB_E_LOGIN_BRAKE WEB_LoginBrakeAdmit(u32 ulConnection, const char* pszUid);
// The password check's outcome, which the counts follow.
void WEB_LoginBrakeNote(u32 ulConnection, const char* pszUid, bool bPasswordRight);
// Web task: the timer message of a held attempt; queues its request again
// when the connection still waits for it.
void WEB_LoginBrakeTurn(UPTR ulConnection, UPTR ulTicket);
