// A small application over the HTTP engine that uses the web framework the
// way the app interface does: uploads to "/UploadFile" are streamed through
// the upload decoder into a file under "/mnt/sd" on the engine's thread;
// every other request runs on a framework pool worker, which parses the URI
// and dispatches its path through a URL table:
//
//   login.html (and the empty path)  {"handler":"login"}
//   *.jpg|*.JPG                      {"handler":"picture"}
//   cmd.cgi                          {"handler":"cmd","cmd":..,"session":..}
//                                    (cmd "API_Fail" answers the error 7 itself)
//   *.cgi                            {"handler":"cgi"}
//
// Errors are answered as {"errcode":N}; an upload as {"errcode":0,"file":..}.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

struct WebTestServerOptions {
  u32 ulUploadChunk = 10240;  // body buffer size after the first 10240 bytes
};

class WebTestServer {
 public:
  // Starts the engine on a free loopback port (through the board's port
  // offset) and a framework pool of 4 workers.
  static bool Start(const WebTestServerOptions& options);
  static void Stop();
  static u16 Port();
  static std::string Url(const std::string& path);
  // Uploads still attached to a connection.
  static size_t OpenUploads();
};
