// The factory test: a script on the card ("/mnt/sd/factorytest.conf") whose
// cases run one after another at start-up (hardware information, clock,
// G-sensor, microphone loop, LEDs, remote button, clock comparison, video),
// guided by voice prompts from "/mnt/sd/voice/" and acknowledged by the
// operator on the test key. The result is appended as a JSON record to
// "/usr/cfg/equiplog", copied to the card and announced.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

enum : u32 {
  FTEST_CASES = 12,
  FTEST_SCRIPT_MAX = 51200,  // bytes of a script
  FTEST_VALUE_MAX = 1023,    // characters of a case's number or information
  FTEST_TIME_SIZE = 32,
};

// m_enTestRunState.
enum FTEST_E_RUN_STATE : u32 {
  FTEST_RUN_IDLE = 0,
  FTEST_RUN_WAIT_ACK = 1,  // a case waits for the operator's key
  FTEST_RUN_ACKED = 2,
  FTEST_RUN_SCRIPT_END = 3,
};

struct FTEST_S_CTRL;
// A case's operation: (table index, information text, its length, record);
// 0, or -1 when it could not run (the result says pass or fail).
typedef i32 (*FTEST_PF_CASE)(u32 index, const char* info, u32 length, FTEST_S_CTRL* record);

struct FTEST_S_CTRL {
  u32 ulTestNo;
  char acName[28];
  u32 ulAutomatic;  // 1 for the cases that have an operation
  u32 enResult;     // 0 pass, 1 fail
  FTEST_PF_CASE pfOperation;
  char acAskPrompt[32];
  char acPassPrompt[32];
  char acFailPrompt[32];
  char acNumPrompt[32];
};

// Start of the media management centre: runs the script on the card once
// per start-up (later calls do nothing); prints a line when there is none.
void FTEST_StartEquipTestTask();

// The pieces of the run (the threads use them; tests call them directly).
// FTESTInit: state and results cleared, the test key's pin made an input.
void FTESTInit();
// Finds key in text, then end after it: 0 with the value between them, -1.
i32 FTESTParseKeyWord(const char* text, const char* key, const char* end, const char** start, const char** stop);
// Type, time and every case block of a script, each case run in turn.
void FTESTParseScript(const std::string& script);
// Runs the operation of the first case with that number that has one.
i32 FTESTRunTestCase(u32 testNo, const char* info, u32 length);
// Reads and runs the script file, then marks the script's end (run state
// 3). 0, or -1 when the file is missing, larger than FTEST_SCRIPT_MAX or
// unreadable (the run state is left as it is).
i32 FTESTRunScriptFile();
// One pass of the monitor thread: the test key while a case waits, and at
// the script's end the log, its card copy and the announcement. true once
// the run has ended.
bool FTESTMonitorStep();
// The result record the log gets (overall result, failed case numbers).
std::string FTESTResultRecord();

// State, for the shell and tests.
u32 FTEST_GetRunState();
u32 FTEST_GetCaseResult(u32 testNo);
// Sets every result back and forgets that the test ran (tests).
void FTEST_Reset();
