#include <string>
#include <vector>

#include "station/serial_store.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

bool IsPostgresTarget(const std::string& target) {
  return StartsWith(target, "postgresql://") || StartsWith(target, "postgres://");
}

// postgresql://user:secret@host/db?password=secret&sslmode=require becomes
// postgresql://user@host/db?sslmode=require: the password is dropped wherever
// the URL can carry it.
std::string RedactTarget(const std::string& target) {
  if (!IsPostgresTarget(target)) return target;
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
    if (!pair.empty() && !StartsWith(pair, "password=")) kept += (kept.empty() ? "" : "&") + pair;
    from = end + 1;
  }
  return url.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

namespace {

// The password a URL carries, as written: after the user's ':' in its
// authority, or as a password= parameter.
std::vector<std::string> Passwords(const std::string& target) {
  std::vector<std::string> found;
  if (!IsPostgresTarget(target)) return found;
  const std::size_t authority = target.find("://") + 3;
  const std::size_t pathAt = target.find_first_of("/?", authority);
  const std::size_t at = target.rfind('@', pathAt == std::string::npos ? std::string::npos : pathAt);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = target.find(':', authority);
    if (colon != std::string::npos && colon + 1 < at) found.push_back(target.substr(colon + 1, at - colon - 1));
  }
  for (std::size_t p = target.find("password=", authority); p != std::string::npos;
       p = target.find("password=", p + 1)) {
    const std::size_t from = p + 9;
    const std::size_t end = target.find('&', from);
    const std::string value = target.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!value.empty()) found.push_back(value);
  }
  return found;
}

}  // namespace

// libpq quotes a malformed part of a URL in its message, which may be the password.
std::string WithoutPassword(const std::string& target, std::string text) {
  for (const std::string& password : Passwords(target)) {
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
      text.replace(at, password.size(), "(password)");
    }
  }
  return text;
}
