// Which programs a command line runs, and whether the board has them.
//
// A small reading of the shell grammar: simple commands separated by
// ; & | && || ( ) and line ends, the control words of if/while/until/for and
// braces, leading NAME=value assignments and redirections. The first word of
// each simple command is its program. What this reading cannot follow
// (command substitution, case, here-documents, quoted or expanded program
// words) is refused rather than guessed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/board.h"
#include "platform/plat_cmd.h"

namespace {

bool Simulated() { return BOARD_IsSimulated() && BOARD_Root() != "/"; }

// Shell builtins that run no other program and act on nothing outside the
// shell itself.
bool HarmlessBuiltin(const std::string& w) {
  static const char* const kBuiltins[] = {":",     "true", "false", "echo",  "printf", "test",  "[",
                                          "cd",    "exit", "export", "read", "set",    "unset", "shift",
                                          "wait",  "umask", "pwd",  "return", "break", "continue"};
  for (const char* b : kBuiltins)
    if (w == b) return true;
  return false;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool UnderRoot(const std::string& path) {
  const std::string& root = BOARD_Root();
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/' &&
         path.find("/../") == std::string::npos;
}

bool Assignment(const std::string& w) {
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  for (size_t i = 0; i < eq; ++i)
    if (!std::isalnum(static_cast<unsigned char>(w[i])) && w[i] != '_') return false;
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Operator(char c) { return std::strchr(";&|()<>\n", c) != nullptr; }

}  // namespace

bool PLAT_PlainPath(const std::string& path) {
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("/._+,:@%-", c)) return false;
  return !path.empty();
}

std::string PLAT_ResolveProgram(const std::string& program) {
  if (!Simulated()) return program;
  if (program.empty()) return std::string();
  if (program.find('/') == std::string::npos) {
    std::string tool = BOARD_Root() + "/board/bin/" + program;
    return IsExecutableFile(tool) ? tool : std::string();
  }
  if (program[0] != '/') return std::string();  // relative to a host folder
  std::string host = PLAT_MapCommandWord(program);
  return UnderRoot(host) && IsExecutableFile(host) ? host : std::string();
}

bool PLAT_CheckCommandLine(const std::string& line, std::string* out, std::string* why) {
  if (!Simulated()) {
    *out = line;
    return true;
  }
  auto refuse = [why](const std::string& reason) {
    *why = reason;
    return false;
  };
  std::string result;
  result.reserve(line.size() + 64);
  bool command = true;   // the next word is in command position
  bool forWords = false;  // words after "for" up to the next separator
  bool target = false;   // the next word is a redirection target
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (Blank(c)) {
      result += line[i++];
      continue;
    }
    if (Operator(c)) {
      size_t n = 1;
      if (c == '<' || c == '>') {
        if (c == '<' && i + 1 < line.size() && line[i + 1] == '<') return refuse("here-document");
        if (i + 1 < line.size() && std::strchr("<>&|", line[i + 1])) n = 2;
        target = true;
      } else {
        if (c == ';' && i + 1 < line.size() && line[i + 1] == ';') return refuse("case");
        if ((c == '&' || c == '|') && i + 1 < line.size() && line[i + 1] == c) n = 2;
        command = c != ')';
        forWords = false;
      }
      result.append(line, i, n);
      i += n;
      continue;
    }
    if (c == '#' && (i == 0 || Blank(line[i - 1]) || Operator(line[i - 1]))) {
      size_t end = line.find('\n', i);  // a comment, up to the line end
      if (end == std::string::npos) end = line.size();
      result.append(line, i, end - i);
      i = end;
      continue;
    }
    // One word, with its quotes.
    size_t start = i;
    bool quoted = false;
    while (i < line.size() && !Blank(line[i]) && !Operator(line[i])) {
      char q = line[i];
      if (q == '\\') {
        quoted = true;
        i += 2;
      } else if (q == '\'' || q == '"') {
        quoted = true;
        size_t close = i + 1;
        while (close < line.size() && line[close] != q) close += (q == '"' && line[close] == '\\') ? 2 : 1;
        if (close >= line.size()) return refuse("unclosed quote");
        i = close + 1;
      } else {
        ++i;
      }
    }
    i = std::min(i, line.size());
    std::string word = line.substr(start, i - start);
    for (size_t k = 0; k < word.size(); ++k) {
      if (word[k] == '`' || (word[k] == '$' && k + 1 < word.size() && word[k + 1] == '(' &&
                             (k + 2 >= word.size() || word[k + 2] != '(')))
        return refuse("command substitution");
    }
    bool ioNumber = i < line.size() && (line[i] == '<' || line[i] == '>') &&
                    word.find_first_not_of("0123456789") == std::string::npos;
    if (target || ioNumber || !command || forWords) {
      target = false;
      result += word;
      continue;
    }
    if (Assignment(word)) {
      result += word;
      continue;
    }
    static const char* const kOpening[] = {"if", "then", "else", "elif", "while", "until", "do", "!", "{"};
    static const char* const kClosing[] = {"fi", "done", "}"};
    bool keyword = false;
    for (const char* k : kOpening) keyword = keyword || word == k;
    if (keyword) {
      result += word;
      continue;
    }
    for (const char* k : kClosing) keyword = keyword || word == k;
    if (keyword || word == "for") {
      result += word;
      command = false;
      forWords = word == "for";
      continue;
    }
    if (word == "case" || word == "select" || word == "function") return refuse(word);
    if (quoted || word.find('$') != std::string::npos) return refuse("program named by an expansion: " + word);
    std::string program = PLAT_ResolveProgram(word);
    if (!program.empty()) {
      if (!PLAT_PlainPath(program)) return refuse("board path needs quoting: " + program);
      result += program;
    } else if (word.find('/') == std::string::npos && HarmlessBuiltin(word)) {
      result += word;
    } else {
      return refuse("the board has no tool " + word);
    }
    command = false;
  }
  *out = PLAT_MapCommandLine(result);
  return true;
}
