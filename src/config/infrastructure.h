#pragma once
// Records of the `infrastructure` and `urls` blocks. The gateway reads none of
// them; they are loaded so that a shared configuration file decodes the same way
// for every service and renders in logs. Kafka topics and Redis pub/sub channels
// are accepted and ignored.

#include <cstdint>
#include <string>
#include <vector>

#include "config/duration.h"
#include "config/grpc_client.h"

namespace veil::config {

struct PostgresqlCapacity {
  std::int64_t MaxIdleConns = 0;
  std::int64_t MinOpenConns = 0;
  std::int64_t MaxOpenConns = 0;
  Duration ConnMaxLifetime{0};
  Duration ConnMaxIdleTime{0};

  // "MaxIdleConns: %v, MinOpenConns: %v, MaxOpenConns: %v, ConnMaxLifetime: %v,
  //  ConnMaxIdleTime: %v" (one line).
  std::string String() const;
};

struct PostgresqlMigration {
  bool IsEnabled = false;
  std::string DirPath;

  // "IsEbabled: %t, DirPath: %s" (the misspelling is the established log text).
  std::string String() const;
};

struct Postgresql {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;
  std::string DBName;
  std::string UserName;
  std::string Password;
  std::string SSLMode;
  std::string Schema;
  std::string ApplicationName;
  bool IsMetricsEnabled = false;
  PostgresqlCapacity Connections;
  PostgresqlMigration Migrations;

  // All fields in order, the password star-masked.
  std::string String() const;
};

struct RedisSentinel {
  std::string MasterName;
  bool ReadFromReplicas = false;
  std::string Password;

  // "masterName: %s, readFromReplicas: %t, password: %s"; password star-masked.
  std::string String() const;
};

struct Redis {
  bool IsEnabled = false;
  std::vector<std::string> Hosts;
  std::string Password;
  std::uint32_t DBIndex = 0;
  std::string Mode;
  RedisSentinel Sentinel;

  // "IsEnabled: %t, Hosts: %v, Password: %s, DBIndex: %v, Mode: %s, Sentinel: %v";
  // password star-masked.
  std::string String() const;
};

struct Tracing {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;
  std::string ApplicationName;
  double SamplerTraceIDRatioBased = 0;
  std::string Environment;
  GRPCSSL SSL;

  // "IsEnabled: %t, Host: %s, Port: %v, ApplicationName: %s,
  //  SamplerTraceIDRatioBased: %f, Environment: %s"; SSL left out.
  std::string String() const;
};

struct Cassandra {
  std::vector<std::string> Hosts;
  std::string UserName;
  std::string Password;
  std::string Keyspace;
  Duration Timeout{0};

  // "Hosts: %s, Keyspace: %s, Timeout: %v"; credentials left out.
  std::string String() const;
};

struct ClickHouse {
  bool IsEnabled = false;
  std::string Host;
  std::int64_t Port = 0;
  std::string DBName;
  std::string UserName;
  std::string Password;
  Duration DialTimeout{0};
  Duration ConnMaxLifetime{0};
  std::int64_t MaxOpenConns = 0;
  std::int64_t MaxIdleConns = 0;
  bool IsDebugEnabled = false;

  // "%s:%d" of host and port.
  std::string Address() const;
  // Credentials left out.
  std::string String() const;
};

struct S3 {
  std::string Host;
  std::string AccessKey;
  std::string SecretKey;
  std::string BucketName;
  bool UseSSL = false;
  bool InsecureSkipVerify = false;
  std::string StorePrivateKey;
  std::string StorePublicKey;

  // "Host: %s, BucketName: %s, UseSSL: %t, InsecureSkipVerify: %t"; keys left out.
  std::string String() const;
};

struct Consul {
  bool IsEnabled = false;
  std::string AgentUrl;
  std::string Token;
  std::string ServiceGroup;
  std::string ServiceIface;
  std::string ServiceCheckProtocol;
  std::string ServiceCheckEndpoint;
  Duration ReRegisterTime{0};

  // Token left out.
  std::string String() const;
};

struct PostgresqlGroup {
  Postgresql RW;
  Postgresql RO;
};
struct RedisGroup {
  Redis MainDB;
};
struct TracingGroup {
  Tracing Main;
};
struct CassandraGroup {
  Cassandra Main;
};
struct ClickHouseGroup {
  ClickHouse Main;
};
struct S3Group {
  S3 Main;
};
struct ConsulGroup {
  Consul Main;
};

struct Infrastructure {
  PostgresqlGroup Postgresql;
  RedisGroup Redis;
  TracingGroup Tracing;
  CassandraGroup Cassandra;
  ClickHouseGroup ClickHouse;
  S3Group S3;
  ConsulGroup Consul;
};

struct URLs {
  std::string BaseDomainUrl;
  std::string FrontAdminBaseUrl;
  std::string ReportsBaseUrl;
  std::string PhotoDeliveryBaseUrl;
  std::string ApiClientsBaseUrl;
  std::string SocketsPoolBaseUrl;
  std::string FrontEventBaseUrl;
  std::string FrontRecordsBaseUrl;
  std::string FrontTranslationBaseUrl;
  std::string FrontVideoBaseUrl;
  std::string UploadBaseUrl;
  std::string HlsDeliveryBaseUrl;
  std::string FrontChatsBaseUrl;
  std::string ApiChatsBaseUrl;
  std::string ContactCenterCallBaseUrl;
};

}  // namespace veil::config
