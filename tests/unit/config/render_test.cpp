// One-line renderings and the masks that keep secrets out of them.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/format_value.h"

namespace veil::config {
namespace {

using namespace std::chrono_literals;

TEST(PathMask, ShowsOnlyRelativePaths) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"certs/client.key", "certs/client.key"},
      {"client.key", "client.key"},
      {"a/b/c", "a/b/c"},
      {"with space/k.pem", "with space/k.pem"},
      {"/etc/certs/client.key", "*****"},
      {"certs/", "*****"},
      {"certs//client.key", "*****"},
      {"./client.key", "*****"},
      {"../client.key", "*****"},
      {"a/./b", "*****"},
      {"a/../b", "*****"},
      {".", "*****"},
      {"/", "*****"},
      {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n", "*****"},
      {"-----BEGIN CERTIFICATE-----\nab/cd\n-----END CERTIFICATE-----", "*****"},
      {"bad\xff.key", "*****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathMask(c.in), c.want);
  }
}

TEST(StarMask, OneStarPerCharacter) {
  EXPECT_EQ(StarMask(""), "");
  EXPECT_EQ(StarMask("secret"), "******");
  EXPECT_EQ(StarMask("пароль"), "******");  // six letters, twelve bytes
  EXPECT_EQ(StarMask("a b"), "***");
}

TEST(FormatValue, WritesEachKindLikeTheLogTemplates) {
  EXPECT_EQ(FormatValue(true), "true");
  EXPECT_EQ(FormatValue(false), "false");
  EXPECT_EQ(FormatValue(std::int64_t{-42}), "-42");
  EXPECT_EQ(FormatValue(std::uint16_t{8080}), "8080");
  EXPECT_EQ(FormatValue(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(FormatValue(Duration(90s)), "1m30s");
  EXPECT_EQ(FormatValue(std::vector<std::string>{}), "[]");
  EXPECT_EQ(FormatValue(std::vector<std::string>{"a:1", "b:2"}), "[a:1 b:2]");
  EXPECT_EQ(FormatReal(0.25), "0.250000");
  EXPECT_EQ(FormatReal(1.0 / 3.0), "0.333333");
  EXPECT_EQ(FormatReal(-2), "-2.000000");
  EXPECT_EQ(FormatReal(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatReal(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatReal(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(String, ListenRecords) {
  HTTP http;
  http.IsEnabled = true;
  http.Port = 8080;
  http.MaxRequestProcessingTime = 90s;
  http.SSL.Server.PrivateKey = "/abs/key.pem";
  http.Security.JWT.AccessSecret = "topsecret";
  EXPECT_EQ(http.String(), "IsEnabled: true, Host: , Port: 8080, MaxRequestProcessingTime: 1m30s");

  GRPCServer grpc;
  grpc.Host = "h";
  grpc.Port = 9090;
  grpc.MaxConcurrentStreams = 100;
  grpc.MaxRequestProcessingTime = 300ms;
  grpc.ChunkSizeB = 65536;
  EXPECT_EQ(grpc.String(),
            "IsEnabled: false, Host: h, Port: 9090, MaxConcurrentStreams: 100, MaxRequestProcessingTime: 300ms, "
            "ChunkSizeB: 65536");

  SSL ssl;
  ssl.IsEnabled = true;
  ssl.Server.PrivateKey = "/etc/key.pem";
  ssl.Server.Cert = "certs/server.crt";
  EXPECT_EQ(ssl.String(), "IsEnabled: true, ServerPrivateKey: *****, ServerCert: certs/server.crt");

  Monitoring monitoring;
  monitoring.IsEnabled = true;
  monitoring.Port = 9100;
  monitoring.MaxRequestProcessingTime = 5min;
  monitoring.SSL.Server.PrivateKey = "k.pem";
  EXPECT_EQ(monitoring.String(),
            "IsEnabled: true, Host: , Port: 9100, MaxRequestProcessingTime: 5m0s, SSL:IsEnabled: false, "
            "ServerPrivateKey: k.pem, ServerCert: ");

  PProf pprof;
  pprof.Host = "localhost";
  pprof.Port = 6060;
  EXPECT_EQ(pprof.String(), "IsEnabled: false, Host: localhost, Port: 6060");

  WSS wss;
  wss.HeartBeatPeriod = 30s;
  wss.MaxMessageSizeB = 1024;
  EXPECT_EQ(wss.String(), "HeartBeatPeriod: 30s, WriteWaitDeadline: 0s, MaxMessageSizeB: 1024");
}

TEST(String, GRPCClientRecords) {
  GRPCSSLClient client;
  client.PrivateKey = "certs/client.key";
  EXPECT_EQ(client.String(), "PrivateKey: certs/client.key, Cert: ");
  client.PrivateKey = "/etc/certs/client.key";
  client.Cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(client.String(), "PrivateKey: *****, Cert: *****");
  client.PrivateKey = "";
  EXPECT_EQ(client.String(), "PrivateKey: , Cert: *****");

  GRPCSSLServer server;
  server.CACert = "/ca.pem";
  server.InsecureSkipVerify = true;
  EXPECT_EQ(server.String(), "CaCert:*****, InsecureSkipVerify:true");

  GRPCClient entry;
  entry.Hosts = {"a:1", "b:2"};
  entry.RequestTimeOut = 10s;
  entry.ConnectTimeOut = 1500ms;
  entry.Connections.MinOpenConns = 1;
  entry.Connections.MaxOpenConns = 10;
  entry.Connections.ConnMaxLifetime = 1h;
  entry.SSL.IsEnabled = true;
  entry.SSL.Server.CACert = "ca.crt";
  entry.SSL.Client.Cert = "c.crt";
  entry.SSL.Client.PrivateKey = "c.key";
  EXPECT_EQ(entry.String(),
            "IsMock: false, Hosts: [a:1 b:2], RequestTimeOut: 10s, ConnectTimeOut: 1.5s, Connections: MinOpenConns: "
            "1, MaxOpenConns: 10, ConnMaxLifetime: 1h0m0s, ConnMaxIdleTime: 0s, SSL: IsEnabled: true, Server: "
            "CaCert:ca.crt, InsecureSkipVerify:false, Client: PrivateKey: c.key, Cert: c.crt");
}

TEST(String, InfrastructureRecordsMaskOrDropSecrets) {
  Postgresql pg;
  pg.IsEnabled = true;
  pg.Host = "db";
  pg.Port = 5432;
  pg.DBName = "video";
  pg.UserName = "u";
  pg.Password = "pässword";
  pg.SSLMode = "disable";
  pg.Schema = "public";
  pg.ApplicationName = "gw";
  pg.Connections.MaxOpenConns = 5;
  pg.Connections.ConnMaxIdleTime = 1min;
  pg.Migrations.IsEnabled = true;
  pg.Migrations.DirPath = "migrations";
  EXPECT_EQ(pg.String(),
            "IsEnabled: true, Host: db, Port: 5432, DBName: video, UserName: u, Password: ********, SSLMode: "
            "disable, Schema: public, ApplicationName: gw, IsMetricsEnabled: false, Connections: MaxIdleConns: 0, "
            "MinOpenConns: 0, MaxOpenConns: 5, ConnMaxLifetime: 0s, ConnMaxIdleTime: 1m0s, Migrations: IsEbabled: "
            "true, DirPath: migrations");

  Redis redis;
  redis.IsEnabled = true;
  redis.Hosts = {"r1:6379", "r2:6379"};
  redis.Password = "pw";
  redis.DBIndex = 2;
  redis.Mode = "sentinel";
  redis.Sentinel.MasterName = "m";
  redis.Sentinel.ReadFromReplicas = true;
  redis.Sentinel.Password = "abc";
  EXPECT_EQ(redis.String(),
            "IsEnabled: true, Hosts: [r1:6379 r2:6379], Password: **, DBIndex: 2, Mode: sentinel, Sentinel: "
            "masterName: m, readFromReplicas: true, password: ***");

  Tracing tracing;
  tracing.IsEnabled = true;
  tracing.Host = "jaeger";
  tracing.Port = 4317;
  tracing.ApplicationName = "gw";
  tracing.SamplerTraceIDRatioBased = 0.1;
  tracing.Environment = "prod";
  EXPECT_EQ(tracing.String(),
            "IsEnabled: true, Host: jaeger, Port: 4317, ApplicationName: gw, SamplerTraceIDRatioBased: 0.100000, "
            "Environment: prod");

  Cassandra cassandra;
  cassandra.Hosts = {"c1"};
  cassandra.UserName = "user";
  cassandra.Password = "secret";
  cassandra.Keyspace = "ks";
  cassandra.Timeout = 2s;
  EXPECT_EQ(cassandra.String(), "Hosts: [c1], Keyspace: ks, Timeout: 2s");

  ClickHouse ch;
  ch.IsEnabled = true;
  ch.Host = "ch";
  ch.Port = 9000;
  ch.DBName = "d";
  ch.Password = "secret";
  ch.DialTimeout = 5s;
  ch.ConnMaxLifetime = 1h;
  ch.MaxOpenConns = 4;
  ch.MaxIdleConns = 2;
  EXPECT_EQ(ch.String(),
            "IsEnabled: true, Host: ch, Port: 9000, DBName: d, DialTimeout:5s, ConnMaxLifetime: 1h0m0s, "
            "MaxOpenConns: 4, MaxIdleConns: 2, IsDebugEnabled: false");

  S3 s3;
  s3.Host = "s3";
  s3.AccessKey = "AK";
  s3.SecretKey = "SK";
  s3.BucketName = "b";
  s3.UseSSL = true;
  EXPECT_EQ(s3.String(), "Host: s3, BucketName: b, UseSSL: true, InsecureSkipVerify: false");

  Consul consul;
  consul.IsEnabled = true;
  consul.AgentUrl = "http://consul";
  consul.Token = "tok";
  consul.ServiceGroup = "g";
  consul.ServiceIface = "eth0";
  consul.ServiceCheckProtocol = "http";
  consul.ServiceCheckEndpoint = "/ping";
  consul.ReRegisterTime = 30s;
  EXPECT_EQ(consul.String(),
            "IsEnabled: true, AgentUrl: http://consul, ServiceGroup: g, ServiceIface: eth0, ServiceCheckProtocol: "
            "http, ServiceCheckEndpoint: /ping, ReRegisterTime: 30s");
}

}  // namespace
}  // namespace veil::config
