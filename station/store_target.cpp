#include <cctype>
#include <string>
#include <vector>

#include "station/serial_store.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool IsUrl(const std::string& target) { return StartsWith(target, "postgresql://") || StartsWith(target, "postgres://"); }

// The parameters libpq keeps secret (shown as "*" among its connection options):
// neither may stand in a message, a record or a file name.
bool IsSecretKeyword(const std::string& key) { return key == "password" || key == "sslpassword"; }

// One keyword = value pair of a libpq connection string, where it stands in it.
struct Pair {
  std::string key;
  std::string value;  // unquoted
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// libpq's keyword=value form: keywords of letters, digits and '_', values bare
// (up to a space) or in single quotes with backslash escapes. Empty when the
// text is not that form.
std::vector<Pair> KeywordPairs(const std::string& text) {
  std::vector<Pair> pairs;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size()) break;
    Pair pair;
    pair.begin = at;
    while (at < text.size() && IsKeyChar(text[at])) pair.key += text[at++];
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (pair.key.empty() || at == text.size() || text[at] != '=') return {};
    ++at;
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at < text.size() && text[at] == '\'') {
      for (++at; at < text.size() && text[at] != '\''; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        pair.value += text[at];
      }
      if (at == text.size()) return {};  // an unclosed quote
      ++at;
    } else {
      while (at < text.size() && !IsSpace(text[at])) pair.value += text[at++];
    }
    pair.end = at;
    pairs.push_back(pair);
  }
  return pairs;
}

}  // namespace

bool IsPostgresTarget(const std::string& target) { return IsUrl(target) || !KeywordPairs(target).empty(); }

// postgresql://user:secret@host/db?password=secret&sslmode=require becomes
// postgresql://user@host/db?sslmode=require, and "dbname=line password=secret"
// becomes "dbname=line": a secret is dropped wherever the target can carry it.
std::string RedactTarget(const std::string& target) {
  if (!IsUrl(target)) {
    const std::vector<Pair> pairs = KeywordPairs(target);
    if (pairs.empty()) return target;
    std::string kept;
    for (const Pair& pair : pairs) {
      if (IsSecretKeyword(pair.key)) continue;
      if (!kept.empty()) kept += ' ';
      kept.append(target, pair.begin, pair.end - pair.begin);
    }
    return kept;
  }
  const std::size_t authority = target.find("://") + 3;
  std::string url = target;
  const std::size_t pathAt = url.find_first_of("/?", authority);
  const std::size_t at = url.rfind('@', pathAt == std::string::npos ? std::string::npos : pathAt);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = url.find(':', authority);
    if (colon != std::string::npos && colon < at) url.erase(colon, at - colon);
  }
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  std::string kept;
  std::size_t from = query + 1;
  while (from <= url.size()) {
    std::size_t end = url.find('&', from);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(from, end - from);
    const std::string key = pair.substr(0, pair.find('='));
    if (!pair.empty() && !IsSecretKeyword(key)) kept += (kept.empty() ? "" : "&") + pair;
    from = end + 1;
  }
  return url.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

namespace {

// The secrets a target carries, as written: a URL's after the user's ':' in its
// authority or as parameters, a keyword string's as its pairs' values.
std::vector<std::string> Secrets(const std::string& target) {
  std::vector<std::string> found;
  if (!IsUrl(target)) {
    for (const Pair& pair : KeywordPairs(target)) {
      if (IsSecretKeyword(pair.key) && !pair.value.empty()) found.push_back(pair.value);
    }
    return found;
  }
  const std::size_t authority = target.find("://") + 3;
  const std::size_t pathAt = target.find_first_of("/?", authority);
  const std::size_t at = target.rfind('@', pathAt == std::string::npos ? std::string::npos : pathAt);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = target.find(':', authority);
    if (colon != std::string::npos && colon + 1 < at) found.push_back(target.substr(colon + 1, at - colon - 1));
  }
  const std::size_t query = target.find('?', authority);
  if (query == std::string::npos) return found;
  for (std::size_t from = query + 1; from < target.size();) {
    std::size_t end = target.find('&', from);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(from, end - from);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && IsSecretKeyword(pair.substr(0, equals)) && equals + 1 < pair.size()) {
      found.push_back(pair.substr(equals + 1));
    }
    from = end + 1;
  }
  return found;
}

}  // namespace

// libpq quotes a malformed part of a target in its message, which may be a secret.
std::string WithoutPassword(const std::string& target, std::string text) {
  for (const std::string& secret : Secrets(target)) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "(password)");
    }
  }
  return text;
}
