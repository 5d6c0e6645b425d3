// Test helper: the phone app's side of the HTTP interface through curl, with
// a cookie jar of its own, and the card files' length trailer.
#pragma once

#include <string>

class AppClient {
 public:
  // port: the HTTP port camapp listens on; jar: a cookie file to keep.
  AppClient(int port, std::string jar);
  // Logs in as the app user (retrying while the server comes up): true when
  // the login was accepted within the time.
  bool Login(int seconds = 30);
  // The reply to cmd.cgi?cmd=<cmd>, with a JSON body when one is given.
  std::string Cmd(const std::string& cmd, const std::string& body = "") const;
  // Downloads /<name> into outFile; the HTTP status code.
  int Download(const std::string& name, const std::string& outFile) const;
  // Uploads hostFile to /UploadFile as a multipart form whose part carries
  // the file name name; the reply.
  std::string Upload(const std::string& hostFile, const std::string& name) const;

 private:
  std::string Curl() const;
  std::string base_, jar_;
};

// The data of a pre-allocated card file (its length trailer applied), or
// the whole file when it carries none.
std::string CardFileData(const std::string& hostPath);
