#include <string>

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
