/*
 * Serves NetServerEnum and service-control-manager lookups from network.txt in the providers
 * folder, parsed line by line into a Network shared through a cache. NetServerEnum lists either
 * the domains or one domain's servers, returning any error code configured for that list, with
 * ERROR_MORE_DATA still filling the entries. OpenSCManager resolves a machine to its server line
 * and records that server's service names under a new numeric handle in a mutex-guarded map;
 * OpenService looks its manager up there and hands out a second handle. ScHandle::Close erases the
 * entry, and OpenServiceHandleCount reports how many remain.
 */
#include "NetServers.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "ProviderFolder.h"

namespace velmo::net {

namespace {

using providers::EqualsNoCase;
using providers::UpperAscii;

// type is a bit mask tested against the requested server type; access is 0 when the machine can be
// opened, otherwise the error OpenSCManager returns.
struct Server {
  std::string domain;
  std::string name;
  uint32_t type = 0;
  std::vector<std::string> services;
  uint32_t access = 0;
};

// present tells a loaded file, even an empty one, from the shared default Load returns when there
// is none.
struct Network {
  bool present = false;
  std::vector<std::string> domains;
  std::vector<Server> servers;
  std::string localDomain;
  std::string localMachine;
  // When set, domain enumeration returns this code.
  std::optional<uint32_t> domainListError;
  std::map<std::string, uint32_t> serverListErrors;  // by upper-case domain
};

std::optional<uint32_t> AccessCode(const std::string& text) {
  // Empty, '-' and 'ok' all mean access granted (0); the two words map to fixed errors, and
  // anything else must be a number fitting 32 bits.
  if (text.empty() || text == "-" || EqualsNoCase(text, "ok")) return 0u;
  if (EqualsNoCase(text, "denied")) return ERROR_ACCESS_DENIED;
  if (EqualsNoCase(text, "unreachable")) return RPC_S_SERVER_UNAVAILABLE;
  auto n = providers::ParseNumber(text);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<uint32_t> Code(const std::string& text) {
  auto n = providers::ParseNumber(text);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Keeps the first spelling of a domain; later names differing only by case are dropped, as are
// empty ones.
void AddDomain(Network& net, const std::string& name) {
  if (name.empty()) return;
  for (auto& d : net.domains)
    if (EqualsNoCase(d, name)) return;
  net.domains.push_back(name);
}

// Why a line cannot be read, or "" when it was taken.
std::string TakeLine(Network& net, const providers::Record& r) {
  const std::string& kind = r.Field(0);
  if (EqualsNoCase(kind, "domain")) {
    if (r.Field(1).empty()) return "a domain line names no domain";
    AddDomain(net, r.Field(1));
  } else if (EqualsNoCase(kind, "server")) {
    Server s;
    s.domain = r.Field(1);
    s.name = r.Field(2);
    if (s.name.empty()) return "a server line names the server in its third field";
    auto type = Code(r.Field(3));
    if (!type) return "the server type '" + r.Field(3) + "' is not a number";
    s.type = *type;
    // Services are comma-separated with spaces trimmed; empty pieces and a bare '-' are skipped,
    // so 'Spooler,-,,Browser' yields Spooler and Browser.
    std::string list = r.Field(4), piece;
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ',') {
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        size_t b = piece.find_first_not_of(' ');
        if (b != std::string::npos && piece != "-") s.services.push_back(piece.substr(b));
        piece.clear();
      } else {
        piece += list[i];
      }
    }
    auto access = AccessCode(r.Field(5));
    if (!access) return "the access '" + r.Field(5) + "' is neither ok, denied, unreachable nor an error number";
    s.access = *access;
    // A server line adds its domain to the list, so a domain needs no line of its own.
    AddDomain(net, s.domain);
    net.servers.push_back(std::move(s));
  } else if (EqualsNoCase(kind, "local")) {
    if (r.Field(1).empty()) return "a local line names the local domain";
    // A later local line replaces an earlier one; the machine field may be empty.
    net.localDomain = r.Field(1);
    net.localMachine = r.Field(2);
  } else if (EqualsNoCase(kind, "error")) {
    if (EqualsNoCase(r.Field(1), "domains")) {
      auto n = Code(r.Field(2));
      if (!n) return "the error '" + r.Field(2) + "' is not a number";
      net.domainListError = *n;
    } else if (EqualsNoCase(r.Field(1), "servers")) {
      auto n = Code(r.Field(3));
      if (r.Field(2).empty() || !n) return "an error line for servers names a domain and an error number";
      // Keyed in upper case so NetServerEnum finds it whatever the case of the requested domain.
      net.serverListErrors[UpperAscii(r.Field(2))] = *n;
    } else {
      return "an error line is for 'domains' or 'servers'";
    }
  } else {
    return "'" + kind + "' is not a kind of line (domain, server, local or error)";
  }
  return "";
}

Network Parse(const providers::ProviderText& text) {
  Network net;
  net.present = true;
  for (const auto& r : providers::ParseRecords(text.bytes, &text.bad))
    if (std::string why = TakeLine(net, r); !why.empty()) text.bad.Report(r.line, why);
  // Without a local line the first listed domain serves as local domain, and the local machine
  // stays empty.
  if (net.localDomain.empty() && !net.domains.empty()) net.localDomain = net.domains.front();
  return net;
}

// The network as the file says now; a missing or unreadable file is no
// network. unreadable: as NetworkFileUnreadable says.
std::shared_ptr<const Network> Load(std::string* unreadable = nullptr) {
  static providers::ProviderCache<Network> cache("Network servers");
  // A missing or unreadable file falls back to one shared empty Network whose present is false.
  auto net = cache.Get("network.txt", Parse, nullptr, unreadable);
  if (!net) {
    static const auto none = std::make_shared<const Network>();
    return none;
  }
  return net;
}

// Drops leading backslashes and slashes, so a UNC-style machine name and the bare name match the
// same server line.
std::string StripBackslashes(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == '\\' || name[i] == '/')) ++i;
  return name.substr(i);
}

// Open handles: id -> the services of the machine a manager handle belongs
// to (service handles keep an empty entry).
std::mutex gHandleMutex;
std::map<uint64_t, std::vector<std::string>>& Handles() {
  static std::map<uint64_t, std::vector<std::string>> handles;
  return handles;
}
// Read and advanced only under gHandleMutex; ids start at 1 so that 0 means no handle.
uint64_t gNextId = 1;

uint64_t NewHandle(std::vector<std::string> services) {
  std::lock_guard g(gHandleMutex);
  uint64_t id = gNextId++;
  Handles()[id] = std::move(services);
  return id;
}

}  // namespace

std::string NetworkFileUnreadable() {
  std::string why;
  // Loads only to collect the reason text that Load passes back.
  Load(&why);
  return why;
}

uint32_t NetServerEnum(const std::string&, uint32_t serverType, const std::string& domain,
                       std::vector<SERVER_INFO_101>& entries) {
  entries.clear();
  const auto loaded = Load();
  const Network& net = *loaded;
  // Without a network file every enumeration reports no browser servers.
  if (!net.present) return ERROR_NO_BROWSER_SERVERS_FOUND;

  if (serverType == SV_TYPE_DOMAIN_ENUM) {
    uint32_t code = net.domainListError.value_or(NERR_Success);
    // ERROR_MORE_DATA returns the full list along with the code; any other configured error
    // returns no entries.
    if (code != NERR_Success && code != ERROR_MORE_DATA) return code;
    for (const auto& d : net.domains) {
      SERVER_INFO_101 e;
      e.sv101_name = d;
      e.sv101_type = SV_TYPE_DOMAIN_ENUM | SV_TYPE_NT;
      entries.push_back(std::move(e));
    }
    return code;
  }

  // An empty domain means the local domain; an unlisted domain, or no local domain at all, finds
  // no browser servers.
  const std::string wanted = domain.empty() ? net.localDomain : domain;
  bool known = false;
  for (const auto& d : net.domains) known = known || EqualsNoCase(d, wanted);
  if (wanted.empty() || !known) return ERROR_NO_BROWSER_SERVERS_FOUND;
  uint32_t code = NERR_Success;
  if (auto it = net.serverListErrors.find(UpperAscii(wanted)); it != net.serverListErrors.end()) code = it->second;
  if (code != NERR_Success && code != ERROR_MORE_DATA) return code;
  for (const auto& s : net.servers) {
    if (!EqualsNoCase(s.domain, wanted)) continue;
    // SV_TYPE_ALL takes every server of the domain; otherwise any shared type bit qualifies.
    if (serverType != SV_TYPE_ALL && (s.type & serverType) == 0) continue;
    SERVER_INFO_101 e;
    e.sv101_name = s.name;
    e.sv101_type = s.type;
    entries.push_back(std::move(e));
  }
  return code;
}

// Releases the handle held before taking over the other's id, leaving the source empty.
ScHandle& ScHandle::operator=(ScHandle&& o) noexcept {
  if (this != &o) {
    Close();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void ScHandle::Close() {
  if (id_ == 0) return;
  std::lock_guard g(gHandleMutex);
  Handles().erase(id_);
  id_ = 0;
}

uint32_t OpenSCManager(const std::string& machineName, uint32_t, ScHandle& manager) {
  // Any handle already in manager is released first, so a failed open leaves it closed.
  manager.Close();
  const auto loaded = Load();
  const Network& net = *loaded;
  std::string name = StripBackslashes(machineName);
  // With no name and no configured local machine, a handle without services is returned, so each
  // OpenService on it fails.
  if (name.empty()) {
    name = net.localMachine;
    if (name.empty()) {
      manager.id_ = NewHandle({});
      return 0;
    }
  }
  // Names match without regard to case; the first matching server line decides, and a nonzero
  // access code is returned as it stands.
  for (const auto& s : net.servers) {
    if (!EqualsNoCase(s.name, name)) continue;
    if (s.access != 0) return s.access;
    manager.id_ = NewHandle(s.services);
    return 0;
  }
  return RPC_S_SERVER_UNAVAILABLE;
}

uint32_t OpenService(const ScHandle& manager, const std::string& serviceName, uint32_t, ScHandle& service) {
  service.Close();
  std::vector<std::string> services;
  {
    std::lock_guard g(gHandleMutex);
    auto it = Handles().find(manager.id_);
    // The services are copied under the lock and matched after it is released.
    if (manager.id_ == 0 || it == Handles().end()) return ERROR_INVALID_HANDLE;
    services = it->second;
  }
  for (const auto& s : services) {
    if (EqualsNoCase(s, serviceName)) {
      // Service handles carry no services, so opening a service through a service handle gives
      // ERROR_SERVICE_DOES_NOT_EXIST.
      service.id_ = NewHandle({});
      return 0;
    }
  }
  return ERROR_SERVICE_DOES_NOT_EXIST;
}

// Counts manager and service handles alike.
size_t OpenServiceHandleCount() {
  std::lock_guard g(gHandleMutex);
  return Handles().size();
}

}  // namespace velmo::net
