// Parser of the run-time settings text of a wake-up turn. Items are
// separated by ";", key and value by the first "="; keys are exact; list
// values hold at most 128 elements separated by ","; no quoting, no trimming.
#include "qsk/wakeup/qsk_wakeup_env.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qsk/core/qsk_base.h"

namespace {

std::vector<std::string> SplitList(const std::string &value) {
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() < QSK_WAKEUP_ENV_MAX_LIST) {
    const size_t comma = value.find(',', at);
    out.push_back(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

// The elements of a list value as the settings read them: strtod for reals,
// atoi for integers (text that is no number counts as 0).
std::vector<float> Reals(const std::vector<std::string> &items) {
  std::vector<float> out;
  for (const std::string &s : items) out.push_back(static_cast<float>(std::strtod(s.c_str(), nullptr)));
  return out;
}

std::vector<int> Ints(const std::vector<std::string> &items) {
  std::vector<int> out;
  for (const std::string &s : items) out.push_back(std::atoi(s.c_str()));
  return out;
}

// Applies one item; -1 for a list key with an empty value (logged).
int Apply(qsk_wakeup_env *env, const std::string &key, const std::string &value) {
  static const struct {
    const char *key, *empty;
  } kLists[] = {{"words", "empty words."}, {"thresh", "empty thresh."}, {"major", "empty majors."},
                {"user", "empty user."}, {"dynamic", "empty dynamic settings."}};
  for (const auto &l : kLists)
    if (key == l.key && value.empty()) {
      qsk_log_print(__FILE__, "qsk_wakeup_env_parse", __LINE__, "%s\n", l.empty);
      return -1;
    }
  if (key == "words") {
    env->words = SplitList(value);
    for (size_t i = 0; i < env->words.size(); ++i) {
      if (!env->words_text.empty()) env->words_text += ',';
      env->words_text += env->words[i];
    }
  } else if (key == "thresh") {
    env->thresh = Reals(SplitList(value));
  } else if (key == "major") {
    env->majors = Ints(SplitList(value));
    for (int &m : env->majors) m = m != 0;
  } else if (key == "user") {
    const size_t comma = value.find(',');
    env->user_name = value.substr(0, comma);
    env->user_id = comma == std::string::npos ? 0 : std::atoi(value.c_str() + comma + 1);
  } else if (key == "vprint") {
    env->vprint = value == "1";
  } else if (key == "debug") {
    env->debug = value == "1";
  } else if (key == "dynamic") {
    std::memset(env->dynamic, 0, sizeof env->dynamic);
    const std::vector<int> values = Ints(SplitList(value));
    for (size_t i = 0; i < values.size() && i < env->words.size(); ++i)
      env->dynamic[i] = static_cast<unsigned char>(values[i]);
  }
  return 0;
}

}  // namespace

qsk_wakeup_env *qsk_wakeup_env_new(void) {
  qsk_wakeup_env *env = new (std::nothrow) qsk_wakeup_env;
  if (!env) QSK_LOG("out of memory.\n");
  return env;
}

void qsk_wakeup_env_delete(qsk_wakeup_env *env) { delete env; }

void qsk_wakeup_env_reset(qsk_wakeup_env *env) {
  if (!env) return;
  env->words_text.clear();
  env->words.clear();
  env->user_name.clear();
  env->user_id = 0;
  std::memset(env->dynamic, 0, sizeof env->dynamic);
  env->thresh.clear();
  env->majors.clear();
  env->word_list.clear();
  env->thresh_list.clear();
  env->major_list.clear();
}

int qsk_wakeup_env_parse(qsk_wakeup_env *env, const char *text, int len) {
  if (!env || !text || len < 0) return -1;
  const std::string work(text, static_cast<size_t>(len));
  // The text is NUL-terminated at its first zero byte, as a C text would be.
  const std::string all = work.substr(0, std::strlen(work.c_str()));
  size_t at = 0;
  while (at <= all.size()) {
    size_t semi = all.find(';', at);
    if (semi == std::string::npos) semi = all.size();
    const std::string item = all.substr(at, semi - at);
    at = semi + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (Apply(env, key, value) != 0) return -1;
  }
  if (env->words.empty()) return 0;
  env->word_list = env->words;
  env->thresh_list.assign(env->words.size(), env->default_thresh);
  env->major_list.assign(env->words.size(), 0);
  for (size_t i = 0; i < env->words.size(); ++i) {
    if (i < env->thresh.size()) env->thresh_list[i] = env->thresh[i];
    if (i < env->majors.size()) env->major_list[i] = env->majors[i];
  }
  return 0;
}
