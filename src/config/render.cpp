// One-line renderings of the records for logs, and the listen addresses.
#include <fmt/format.h>

#include "config/config.h"
#include "config/format_value.h"

namespace veil::config {
namespace {

// Shared by the listeners, whose 16-bit ports widen to uint64_t unchanged. The host goes in as it
// stands: "localhost" and 8080 give "localhost:8080".
std::string HostPort(const std::string& host, std::uint64_t port) { return fmt::format("{}:{}", host, port); }

}  // namespace

std::string HTTP::Address() const { return HostPort(Host, Port); }
std::string GRPCServer::Address() const { return HostPort(Host, Port); }
std::string Monitoring::Address() const { return HostPort(Host, Port); }
std::string PProf::Address() const { return HostPort(Host, Port); }
// Port is a signed 64-bit field in this record, so it is formatted directly; the unsigned
// parameter of HostPort would turn -1 into 18446744073709551615.
std::string ClickHouse::Address() const { return fmt::format("{}:{}", Host, Port); }

// Only the private key goes through PathMask: "certs/key.pem" is shown, while "/etc/key.pem" and
// multi-line PEM text come out as "*****".
std::string SSL::String() const {
  return fmt::format("IsEnabled: {}, ServerPrivateKey: {}, ServerCert: {}", FormatValue(IsEnabled),
                     PathMask(Server.PrivateKey), Server.Cert);
}

// SSL, Security and Limits are not rendered, which keeps the JWT access secret and the integration
// token secret out of this line. A field added to HTTP shows up only when both the format text and
// the arguments are extended.
std::string HTTP::String() const {
  return fmt::format("IsEnabled: {}, Host: {}, Port: {}, MaxRequestProcessingTime: {}", FormatValue(IsEnabled), Host,
                     FormatValue(Port), FormatValue(MaxRequestProcessingTime));
}

// The TLS settings are left out here. Port and MaxConcurrentStreams are narrower than 64 bits and
// reach the uint64_t overload through the inline ones in format_value.h.
std::string GRPCServer::String() const {
  return fmt::format(
      "IsEnabled: {}, Host: {}, Port: {}, MaxConcurrentStreams: {}, MaxRequestProcessingTime: {}, ChunkSizeB: {}",
      FormatValue(IsEnabled), Host, FormatValue(Port), FormatValue(MaxConcurrentStreams),
      FormatValue(MaxRequestProcessingTime), FormatValue(ChunkSizeB));
}

std::string PProf::String() const {
  return fmt::format("IsEnabled: {}, Host: {}, Port: {}", FormatValue(IsEnabled), Host, FormatValue(Port));
}

// The two durations carry units, as in "1m30s", while the size is a bare integer.
std::string WSS::String() const {
  return fmt::format("HeartBeatPeriod: {}, WriteWaitDeadline: {}, MaxMessageSizeB: {}", FormatValue(HeartBeatPeriod),
                     FormatValue(WriteWaitDeadline), FormatValue(MaxMessageSizeB));
}

// Unlike the HTTP and gRPC server renderings, this one includes the TLS settings. Inside the
// struct the name SSL means the field, not the type. The nested text has no brackets, so the
// second "IsEnabled: " in the line belongs to SSL.
std::string Monitoring::String() const {
  return fmt::format("IsEnabled: {}, Host: {}, Port: {}, MaxRequestProcessingTime: {}, SSL:{}", FormatValue(IsEnabled),
                     Host, FormatValue(Port), FormatValue(MaxRequestProcessingTime), SSL.String());
}

// Used as the Connections part of GRPCClient::String, where it is inserted without brackets.
std::string GRPCCapacity::String() const {
  return fmt::format("MinOpenConns: {}, MaxOpenConns: {}, ConnMaxLifetime: {}, ConnMaxIdleTime: {}",
                     FormatValue(MinOpenConns), FormatValue(MaxOpenConns), FormatValue(ConnMaxLifetime),
                     FormatValue(ConnMaxIdleTime));
}

// The certificate is printed first although InsecureSkipVerify is declared first. Placeholders are
// filled by position, so labels and arguments must be reordered together.
std::string GRPCSSLServer::String() const {
  return fmt::format("CaCert:{}, InsecureSkipVerify:{}", PathMask(CACert), FormatValue(InsecureSkipVerify));
}

// Either value may be PEM text, whose line breaks would split the log line; PathMask replaces such
// text with "*****".
std::string GRPCSSLClient::String() const {
  return fmt::format("PrivateKey: {}, Cert: {}", PathMask(PrivateKey), PathMask(Cert));
}

std::string GRPCSSL::String() const {
  return fmt::format("IsEnabled: {}, Server: {}, Client: {}", FormatValue(IsEnabled), Server.String(),
                     Client.String());
}

// Hosts come out as "[a:1 b:2]". Masking of the TLS material happens further down, in the String
// methods of GRPCSSLServer and GRPCSSLClient, so this method must go through SSL.String() and not
// print those fields itself.
std::string GRPCClient::String() const {
  return fmt::format("IsMock: {}, Hosts: {}, RequestTimeOut: {}, ConnectTimeOut: {}, Connections: {}, SSL: {}",
                     FormatValue(IsMock), FormatValue(Hosts), FormatValue(RequestTimeOut),
                     FormatValue(ConnectTimeOut), Connections.String(), SSL.String());
}

std::string PostgresqlCapacity::String() const {
  return fmt::format("MaxIdleConns: {}, MinOpenConns: {}, MaxOpenConns: {}, ConnMaxLifetime: {}, ConnMaxIdleTime: {}",
                     FormatValue(MaxIdleConns), FormatValue(MinOpenConns), FormatValue(MaxOpenConns),
                     FormatValue(ConnMaxLifetime), FormatValue(ConnMaxIdleTime));
}

std::string PostgresqlMigration::String() const {
  return fmt::format("IsEbabled: {}, DirPath: {}", FormatValue(IsEnabled), DirPath);
}

// StarMask keeps the length visible: "secret" becomes "******", and an empty password leaves
// nothing after its label. The two adjacent literals form one format string whose twelve
// placeholders must match the twelve arguments in order.
std::string Postgresql::String() const {
  return fmt::format(
      "IsEnabled: {}, Host: {}, Port: {}, DBName: {}, UserName: {}, Password: {}, SSLMode: {}, Schema: {}, "
      "ApplicationName: {}, IsMetricsEnabled: {}, Connections: {}, Migrations: {}",
      FormatValue(IsEnabled), Host, FormatValue(Port), DBName, UserName, StarMask(Password), SSLMode, Schema,
      ApplicationName, FormatValue(IsMetricsEnabled), Connections.String(), Migrations.String());
}

// The labels start in lower case here, unlike those of the enclosing Redis record, which helps to
// tell the two passwords apart in its line.
std::string RedisSentinel::String() const {
  return fmt::format("masterName: {}, readFromReplicas: {}, password: {}", MasterName, FormatValue(ReadFromReplicas),
                     StarMask(Password));
}

// Two passwords can appear in this line: the record's own is masked here, the sentinel's by
// RedisSentinel::String.
std::string Redis::String() const {
  return fmt::format("IsEnabled: {}, Hosts: {}, Password: {}, DBIndex: {}, Mode: {}, Sentinel: {}",
                     FormatValue(IsEnabled), FormatValue(Hosts), StarMask(Password), FormatValue(DBIndex), Mode,
                     Sentinel.String());
}

// The ratio needs FormatReal, since a double passed to FormatValue would be ambiguous between its
// bool and integer overloads. A ratio of 0.25 is printed as "0.250000".
std::string Tracing::String() const {
  return fmt::format(
      "IsEnabled: {}, Host: {}, Port: {}, ApplicationName: {}, SamplerTraceIDRatioBased: {}, Environment: {}",
      FormatValue(IsEnabled), Host, FormatValue(Port), ApplicationName, FormatReal(SamplerTraceIDRatioBased),
      Environment);
}

// UserName and Password are dropped entirely, so the line does not even tell whether they are set.
std::string Cassandra::String() const {
  return fmt::format("Hosts: {}, Keyspace: {}, Timeout: {}", FormatValue(Hosts), Keyspace, FormatValue(Timeout));
}

// Port is an int64_t here and takes the signed overload of FormatValue. The user name and password
// are not among the arguments.
std::string ClickHouse::String() const {
  return fmt::format(
      "IsEnabled: {}, Host: {}, Port: {}, DBName: {}, DialTimeout:{}, ConnMaxLifetime: {}, MaxOpenConns: {}, "
      "MaxIdleConns: {}, IsDebugEnabled: {}",
      FormatValue(IsEnabled), Host, FormatValue(Port), DBName, FormatValue(DialTimeout), FormatValue(ConnMaxLifetime),
      FormatValue(MaxOpenConns), FormatValue(MaxIdleConns), FormatValue(IsDebugEnabled));
}

// None of the four key fields is passed, neither the access pair nor the store pair, so no mask is
// needed.
std::string S3::String() const {
  return fmt::format("Host: {}, BucketName: {}, UseSSL: {}, InsecureSkipVerify: {}", Host, BucketName,
                     FormatValue(UseSSL), FormatValue(InsecureSkipVerify));
}

// Token is the one field of the record that is not printed.
std::string Consul::String() const {
  return fmt::format(
      "IsEnabled: {}, AgentUrl: {}, ServiceGroup: {}, ServiceIface: {}, ServiceCheckProtocol: {}, "
      "ServiceCheckEndpoint: {}, ReRegisterTime: {}",
      FormatValue(IsEnabled), AgentUrl, ServiceGroup, ServiceIface, ServiceCheckProtocol, ServiceCheckEndpoint,
      FormatValue(ReRegisterTime));
}

}  // namespace veil::config
