/*
 * Talks to the HTTP server by building curl command lines and running them with CommandOutput. The
 * requests share one prefix that names the cookie jar, so the session set up by Login carries over
 * to later commands, downloads and uploads. Arguments go between single quotes unescaped and must
 * not contain one.
 */
#include "support/app_client.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/command_output.h"

AppClient::AppClient(int port, std::string jar)
    : base_("http://127.0.0.1:" + std::to_string(port) + "/"), jar_(std::move(jar)) {}

std::string AppClient::Curl() const { return "curl -s -b '" + jar_ + "' -c '" + jar_ + "' "; }

bool AppClient::Login(int seconds) {
  const std::string ok = "{\"errcode\":0,\"data\":\"\"}";
  // Each try asks for a session before sending the login. The deadline is checked only between
  // tries, so the last one may end after it.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
    Cmd("API_RequestSessionID");
    if (Cmd("API_RequestCertificate", R"({"user":"admin","password":"tovek","uid":"pc","level":0})") == ok) return true;
  }
  return false;
}

std::string AppClient::Cmd(const std::string& cmd, const std::string& body) const {
  return CommandOutput(Curl() + (body.empty() ? "" : "-d '" + body + "' ") + "'" + base_ + "cmd.cgi?cmd=" + cmd + "'");
}

int AppClient::Download(const std::string& name, const std::string& outFile) const {
  // The body goes to outFile, leaving only the status code on stdout. Without a connection curl
  // prints 000, which becomes 0.
  const std::string code = CommandOutput(Curl() + "-o '" + outFile + "' -w '%{http_code}' '" + base_ + name + "'");
  return std::atoi(code.c_str());
}

std::string AppClient::Upload(const std::string& hostFile, const std::string& name) const {
  return CommandOutput(Curl() + "-F 'file=@" + hostFile + ";filename=" + name + "' '" + base_ + "UploadFile'");
}

std::string CardFileData(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string data = s.str();
  if (data.size() < 8) return data;
  uint32_t marker = 0, length = 0;
  std::memcpy(&marker, data.data() + data.size() - 8, 4);
  std::memcpy(&length, data.data() + data.size() - 4, 4);
  // A length of 100000 in a 1572864-byte file keeps the first 100000 bytes. A length that would
  // reach into the trailer is not believed, and the whole file is returned.
  if (marker == 0x5A5A5A5Au && length <= data.size() - 8) data.resize(length);
  return data;
}
