// Operations of Common: creation, the development check and the services look-ups.
#include <algorithm>
#include <set>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "common/error.h"
#include "config/config.h"

namespace veil::config {

Common NewCommonConfig() {
  Common common;
  common.startAt_ = std::chrono::system_clock::now();
  common.serviceID_ = boost::uuids::to_string(boost::uuids::random_generator()());
  return common;
}

Config New() {
  Config config;
  config.Common = NewCommonConfig();
  return config;
}

bool Common::IsDevEnv() const {
  // No character outside ASCII folds to d, e or v, so ASCII folding is exact here.
  if (Mode.size() != 3) return false;
  constexpr char kDev[] = "dev";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = Mode[i];
    // Only ASCII capitals are shifted: "Dev" and "DEV" both match, while "devel" has already
    // failed on its length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDev[i]) return false;
  }
  return true;
}

std::optional<GRPCClient> Common::GetServicesGRPCByName(std::string_view name) const {
  // The map's default ordering cannot look up a string_view directly, hence the temporary string.
  const auto it = Services.GRPC.find(std::string(name));
  if (it == Services.GRPC.end()) return std::nullopt;
  return it->second;
}

std::vector<ServiceProblem> Common::InspectServicesGRPC(const std::vector<std::string>& names) const {
  // Each usable entry strikes its name from `wanted`; what is left at the end was not found. A nil
  // entry does not strike its name, so an asked-for one is reported twice. With entries a, b (nil)
  // and c, and the names b, a, d, the result is: b nil, c extra, b not found, d not found.
  std::set<std::string> wanted(names.begin(), names.end());
  std::vector<ServiceProblem> problems;
  for (const auto& [name, entry] : Services.GRPC) {
    if (!entry) {
      problems.push_back({ServiceProblem::Kind::Nil, name, fmt::format("grpc service {} is nil", name)});
      continue;
    }
    if (wanted.erase(name) == 0) {
      problems.push_back({ServiceProblem::Kind::Extra, name, fmt::format("grpc service {} extra data in config", name)});
    }
  }
  // Report in the order asked for; each missing name once.
  std::set<std::string> reported;
  for (const std::string& name : names) {
    if (wanted.count(name) != 0 && reported.insert(name).second) {
      problems.push_back(
          {ServiceProblem::Kind::NotFound, name, fmt::format("grpc service {} not found in config", name)});
    }
  }
  return problems;
}

namespace {

// Joins all messages into one error, so a single run shows every problem; an empty list returns
// normally.
void ThrowServiceProblems(const std::vector<std::string>& messages) {
  if (messages.empty()) return;
  throw Error(fmt::format("grpc services are not valid: [{}]", fmt::join(messages, " ")));
}

}  // namespace

void Common::ValidateServicesGRPC(const std::vector<std::string>& names) const {
  std::vector<std::string> messages;
  for (const ServiceProblem& problem : InspectServicesGRPC(names)) messages.push_back(problem.message);
  ThrowServiceProblems(messages);
}

void Common::CheckNeededServicesGRPC(const std::vector<std::string>& names) const {
  std::vector<std::string> messages;
  for (const ServiceProblem& problem : InspectServicesGRPC(names)) {
    if (problem.kind == ServiceProblem::Kind::Extra) continue;
    // Findings of kind NotFound carry a name from `names` and pass this test, so it only drops nil
    // entries nobody asked for. An asked-for nil entry still gives both of its messages.
    if (std::find(names.begin(), names.end(), problem.name) == names.end()) continue;
    messages.push_back(problem.message);
  }
  ThrowServiceProblems(messages);
}

}  // namespace veil::config
