#pragma once
// The configuration: `Common` (the block shared by all of the maker's services,
// at the top level of the file) and `Application` (the gateway's own block, under
// `application`), joined in `Config`. Loaded once at start; components receive
// copies.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/application.h"
#include "config/grpc_client.h"
#include "config/infrastructure.h"
#include "config/listen.h"

namespace veil::config {

struct Services {
  // Service name -> entry; an entry whose key is present without a block holds
  // nullopt.
  std::map<std::string, std::optional<GRPCClient>> GRPC;
};

// One finding of the check of the `services.grpc` entries.
struct ServiceProblem {
  enum class Kind {
    Nil,       // the entry's key is present without a block
    Extra,     // an entry that was not asked for
    NotFound,  // an asked-for name without a usable entry
  };
  Kind kind;
  std::string name;
  std::string message;  // "grpc service %s is nil" / "... extra data in config" / "... not found in config"
};

class Common {
 public:
  std::string Mode;  // "DEV" in any letter case selects development behaviour
  config::Logging Logging;
  config::Listen Listen;
  config::Infrastructure Infrastructure;
  config::Services Services;
  URLs Urls;

  // The moment NewCommonConfig made the record (the epoch for a default one).
  std::chrono::system_clock::time_point GetStartAt() const { return startAt_; }
  // A random version-4 UUID in canonical form, made by NewCommonConfig.
  const std::string& GetServiceID() const { return serviceID_; }
  // True when Mode equals "DEV" ignoring letter case.
  bool IsDevEnv() const;
  // The entry of that exact name; nullopt when absent or present without a block.
  std::optional<GRPCClient> GetServicesGRPCByName(std::string_view name) const;
  // Every finding over the `services.grpc` map for the asked-for names, in map
  // order, then the names not found in the order given.
  std::vector<ServiceProblem> InspectServicesGRPC(const std::vector<std::string>& names) const;
  // Throws veil::Error "grpc services are not valid: [m1 m2 ...]" when
  // InspectServicesGRPC finds anything; returns normally otherwise.
  void ValidateServicesGRPC(const std::vector<std::string>& names) const;
  // The same over the asked-for names only: other entries, and nil blocks of names not
  // asked for, are no problem. The start's check of the entries it needs.
  void CheckNeededServicesGRPC(const std::vector<std::string>& names) const;

 private:
  friend Common NewCommonConfig();
  std::chrono::system_clock::time_point startAt_{};
  std::string serviceID_;
};

// A Common with startAt now and a new service id; every loaded field empty.
Common NewCommonConfig();

struct Config {
  config::Common Common;
  config::Application Application;

  std::chrono::system_clock::time_point GetStartAt() const { return Common.GetStartAt(); }
  const std::string& GetServiceID() const { return Common.GetServiceID(); }
  bool IsDevEnv() const { return Common.IsDevEnv(); }
  std::optional<GRPCClient> GetServicesGRPCByName(std::string_view name) const {
    return Common.GetServicesGRPCByName(name);
  }
  void ValidateServicesGRPC(const std::vector<std::string>& names) const {
    Common.ValidateServicesGRPC(names);
  }
};

// A Config whose Common comes from NewCommonConfig and whose Application is empty.
Config New();

// Fills `target` from the file at `path` and the environment (a variable named by
// a key path in upper case with "." as "_" overrides that key when the file has
// it and the variable is not empty). Keys match without regard to letter case;
// unknown keys are ignored. Throws veil::Error:
//   "read config, file=[<path>]: <reason>"      the file cannot be found, read,
//                                               has an unsupported type or does
//                                               not parse;
//   "unmarshal config, file=[<path>]: <reason>" a value does not convert (the
//                                               reason names the key).
// An empty path fails with the not-found reason
//   `Config File "config" Not Found in "[]"`.
// On failure `target` may be partly filled.
void ParseCommonConfig(std::string_view path, Config& target);

}  // namespace veil::config
