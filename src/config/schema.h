/*
 * Maps the keys of a settings tree to the fields of the configuration records. A visitor starts at
 * the `Config` overload, and a field that is itself a record is passed to it whole, so going
 * deeper is the visitor's part: it calls `VisitFields` again and the record's type picks the
 * overload. A new record field needs a line here as well, because a key with no line is ignored
 * without an error. A visitor must accept the type of each field it is handed, or the template
 * does not compile.
 */
#pragma once
// Internal: the key of every record field, for the decoder. Each VisitFields
// calls `v(key, field)` for the fields of one record in declaration order; keys
// are written as in the file (lower camel case) and matched without regard to
// letter case.

#include "config/config.h"

namespace veil::config::schema {

// Either text may be a file path or the PEM text itself; the walk hands it on as it stands and
// opens no file.
template <class V> void VisitFields(V& v, SSLServer& r) {
  v("privateKey", r.PrivateKey);
  v("cert", r.Cert);
}
// Used by the HTTP, gRPC and monitoring listeners, so a key added here appears under each of their
// `ssl` blocks.
template <class V> void VisitFields(V& v, SSL& r) {
  v("isEnabled", r.IsEnabled);
  v("server", r.Server);
}
template <class V> void VisitFields(V& v, JWT& r) { v("accessSecret", r.AccessSecret); }
template <class V> void VisitFields(V& v, IntegrationToken& r) { v("secret", r.Secret); }
// The two lists accept a YAML list or one text split at every ",". Spaces are kept, so "a, b"
// gives "a" and " b".
template <class V> void VisitFields(V& v, Security& r) {
  v("corsAllowOrigin", r.CorsAllowOrigin);
  v("corsMaxAge", r.CorsMaxAge);
  v("corsAllowHeaders", r.CorsAllowHeaders);
  v("jwt", r.JWT);
  v("integrationToken", r.IntegrationToken);
}
// These fields hold working defaults before decoding, and a key that is absent or empty leaves
// them in place: `maxHeaderBytes` stays 1 << 20 = 1048576 and `maxBodyBytes` stays 64 << 20 =
// 67108864. The timeouts need a unit, since a bare 30 means 30 nanoseconds, not 30 seconds.
template <class V> void VisitFields(V& v, HTTPLimits& r) {
  v("threads", r.Threads);
  v("readHeaderTimeout", r.ReadHeaderTimeout);
  v("readBodyTimeout", r.ReadBodyTimeout);
  v("writeTimeout", r.WriteTimeout);
  v("idleTimeout", r.IdleTimeout);
  v("maxHeaderBytes", r.MaxHeaderBytes);
  v("maxBodyBytes", r.MaxBodyBytes);
  v("maxConcurrentStreams", r.MaxConcurrentStreams);
}
template <class V> void VisitFields(V& v, HTTP& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
  v("maxRequestProcessingTime", r.MaxRequestProcessingTime);
  v("ssl", r.SSL);
  v("security", r.Security);
  // Without a `limits` block in the file the `HTTPLimits` defaults stay in force.
  v("limits", r.Limits);
}
template <class V> void VisitFields(V& v, GRPCServer& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
  v("maxConcurrentStreams", r.MaxConcurrentStreams);
  v("maxRequestProcessingTime", r.MaxRequestProcessingTime);
  // The key has no "B" although the field does. The environment name follows the key, so the
  // override is LISTEN_GRPC_CHUNKSIZE.
  v("chunkSize", r.ChunkSizeB);
  v("ssl", r.SSL);
}
template <class V> void VisitFields(V& v, PProf& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
}
template <class V> void VisitFields(V& v, WSS& r) {
  v("heartBeatPeriod", r.HeartBeatPeriod);
  v("writeWaitDeadline", r.WriteWaitDeadline);
  // As with `chunkSize`, the key drops the unit letter of the field name.
  v("maxMessageSize", r.MaxMessageSizeB);
}
template <class V> void VisitFields(V& v, Monitoring& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
  v("maxRequestProcessingTime", r.MaxRequestProcessingTime);
  v("ssl", r.SSL);
}
// These keys are the second part of a path such as `listen.http.port`, whose override is
// LISTEN_HTTP_PORT.
template <class V> void VisitFields(V& v, Listen& r) {
  v("http", r.HTTP);
  v("grpc", r.GRPC);
  v("pprof", r.PProf);
  v("wss", r.WSS);
  v("monitoring", r.Monitoring);
}
template <class V> void VisitFields(V& v, LoggingWriteToFile& r) {
  v("isEnabled", r.IsEnabled);
  v("path", r.Path);
}
// Level and encoding travel as plain texts; nothing in this walk checks them against a set of
// accepted names.
template <class V> void VisitFields(V& v, Logging& r) {
  v("level", r.Level);
  v("encoding", r.Encoding);
  v("development", r.Development);
  v("disableCaller", r.DisableCaller);
  v("disableStacktrace", r.DisableStacktrace);
  v("requestIDFieldName", r.RequestIDFieldName);
  v("writeToFile", r.WriteToFile);
  v("applicationName", r.ApplicationName);
}

// The two counts are signed 64-bit integers and the two times are durations such as "5m", so they
// convert by different rules.
template <class V> void VisitFields(V& v, GRPCCapacity& r) {
  v("minOpenConns", r.MinOpenConns);
  v("maxOpenConns", r.MaxOpenConns);
  v("connMaxLifetime", r.ConnMaxLifetime);
  v("connMaxIdleTime", r.ConnMaxIdleTime);
}
// Under an outbound service the `server` block takes a CA certificate, whereas the `server` block
// of a listener takes a private key and a certificate. The overloads differ only by record type.
template <class V> void VisitFields(V& v, GRPCSSLServer& r) {
  v("insecureSkipVerify", r.InsecureSkipVerify);
  v("caCert", r.CACert);
}
template <class V> void VisitFields(V& v, GRPCSSLClient& r) {
  v("privateKey", r.PrivateKey);
  v("cert", r.Cert);
}
template <class V> void VisitFields(V& v, GRPCSSL& r) {
  v("isEnabled", r.IsEnabled);
  v("server", r.Server);
  v("client", r.Client);
}
// Filled once per named entry under `services.grpc`. An absent `connectionsPerHost` leaves 0,
// which asks for the automatic choice.
template <class V> void VisitFields(V& v, GRPCClient& r) {
  v("isMock", r.IsMock);
  v("hosts", r.Hosts);
  v("requestTimeOut", r.RequestTimeOut);
  v("connectTimeOut", r.ConnectTimeOut);
  v("connections", r.Connections);
  v("ssl", r.SSL);
  v("connectionsPerHost", r.ConnectionsPerHost);
}
// The one key here leads to the named client entries, whose names come from the file and so cannot
// be listed in this header.
template <class V> void VisitFields(V& v, Services& r) { v("grpc", r.GRPC); }

template <class V> void VisitFields(V& v, PostgresqlCapacity& r) {
  v("maxIdleConns", r.MaxIdleConns);
  v("minOpenConns", r.MinOpenConns);
  v("maxOpenConns", r.MaxOpenConns);
  v("connMaxLifetime", r.ConnMaxLifetime);
  v("connMaxIdleTime", r.ConnMaxIdleTime);
}
template <class V> void VisitFields(V& v, PostgresqlMigration& r) {
  v("isEnabled", r.IsEnabled);
  v("dirPath", r.DirPath);
}
// The same overload serves both `rw` and `ro`, so the path keeps them apart:
// `infrastructure.postgresql.rw.port` is overridden by INFRASTRUCTURE_POSTGRESQL_RW_PORT.
template <class V> void VisitFields(V& v, Postgresql& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
  v("dbName", r.DBName);
  v("userName", r.UserName);
  v("password", r.Password);
  v("sslMode", r.SSLMode);
  v("schema", r.Schema);
  v("applicationName", r.ApplicationName);
  v("isMetricsEnabled", r.IsMetricsEnabled);
  v("connections", r.Connections);
  v("migrations", r.Migrations);
}
// This password is a separate key from the one in the enclosing `Redis` record; setting one does
// not fill the other.
template <class V> void VisitFields(V& v, RedisSentinel& r) {
  v("masterName", r.MasterName);
  v("readFromReplicas", r.ReadFromReplicas);
  v("password", r.Password);
}
template <class V> void VisitFields(V& v, Redis& r) {
  v("isEnabled", r.IsEnabled);
  v("hosts", r.Hosts);
  v("password", r.Password);
  // The key is `db`, not the field's name; a `dbIndex` key in a file would match nothing and be
  // ignored.
  v("db", r.DBIndex);
  v("mode", r.Mode);
  v("sentinel", r.Sentinel);
}
template <class V> void VisitFields(V& v, Tracing& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  v("port", r.Port);
  v("applicationName", r.ApplicationName);
  // The only real number among the infrastructure records; a text such as "0.25" is converted to a
  // double.
  v("samplerTraceIDRatioBased", r.SamplerTraceIDRatioBased);
  v("environment", r.Environment);
  v("ssl", r.SSL);
}
// There is no `isEnabled` key here, unlike most of its neighbours, so writing one has no effect.
template <class V> void VisitFields(V& v, Cassandra& r) {
  v("hosts", r.Hosts);
  v("userName", r.UserName);
  v("password", r.Password);
  v("keyspace", r.Keyspace);
  v("timeout", r.Timeout);
}
template <class V> void VisitFields(V& v, ClickHouse& r) {
  v("isEnabled", r.IsEnabled);
  v("host", r.Host);
  // This port is a signed 64-bit field, unlike the 16-bit ports elsewhere, so it converts as a
  // plain integer without the 0..65535 limit.
  v("port", r.Port);
  v("dbName", r.DBName);
  v("userName", r.UserName);
  v("password", r.Password);
  v("dialTimeout", r.DialTimeout);
  v("connMaxLifetime", r.ConnMaxLifetime);
  v("maxOpenConns", r.MaxOpenConns);
  v("maxIdleConns", r.MaxIdleConns);
  v("isDebugEnabled", r.IsDebugEnabled);
}
// The keys and secrets are decoded like other texts; leaving them out of logs is the work of
// `S3::String`, not of this walk.
template <class V> void VisitFields(V& v, S3& r) {
  v("host", r.Host);
  v("accessKey", r.AccessKey);
  v("secretKey", r.SecretKey);
  v("bucketName", r.BucketName);
  v("useSSL", r.UseSSL);
  v("insecureSkipVerify", r.InsecureSkipVerify);
  v("storePrivateKey", r.StorePrivateKey);
  v("storePublicKey", r.StorePublicKey);
}
template <class V> void VisitFields(V& v, Consul& r) {
  v("isEnabled", r.IsEnabled);
  v("agentUrl", r.AgentUrl);
  v("token", r.Token);
  v("serviceGroup", r.ServiceGroup);
  v("serviceIface", r.ServiceIface);
  v("serviceCheckProtocol", r.ServiceCheckProtocol);
  v("serviceCheckEndpoint", r.ServiceCheckEndpoint);
  // A duration, so "30s" is thirty seconds while a bare 30 is thirty nanoseconds.
  v("reRegisterTime", r.ReRegisterTime);
}
template <class V> void VisitFields(V& v, PostgresqlGroup& r) {
  v("rw", r.RW);
  v("ro", r.RO);
}
// The group records add one level to the path, here `infrastructure.redis.mainDB`. Keys placed
// directly under `redis` do not reach the `Redis` record.
template <class V> void VisitFields(V& v, RedisGroup& r) { v("mainDB", r.MainDB); }
template <class V> void VisitFields(V& v, TracingGroup& r) { v("main", r.Main); }
template <class V> void VisitFields(V& v, CassandraGroup& r) { v("main", r.Main); }
template <class V> void VisitFields(V& v, ClickHouseGroup& r) { v("main", r.Main); }
template <class V> void VisitFields(V& v, S3Group& r) { v("main", r.Main); }
template <class V> void VisitFields(V& v, ConsulGroup& r) { v("main", r.Main); }
template <class V> void VisitFields(V& v, Infrastructure& r) {
  v("postgresql", r.Postgresql);
  v("redis", r.Redis);
  v("tracing", r.Tracing);
  v("cassandra", r.Cassandra);
  v("clickhouse", r.ClickHouse);
  v("s3", r.S3);
  v("consul", r.Consul);
}
// The addresses are passed on as plain texts, and their form is not examined in this walk.
template <class V> void VisitFields(V& v, URLs& r) {
  v("baseDomainUrl", r.BaseDomainUrl);
  v("frontAdminBaseUrl", r.FrontAdminBaseUrl);
  v("reportsBaseUrl", r.ReportsBaseUrl);
  v("photoDeliveryBaseUrl", r.PhotoDeliveryBaseUrl);
  v("apiClientsBaseUrl", r.ApiClientsBaseUrl);
  v("socketsPoolBaseUrl", r.SocketsPoolBaseUrl);
  v("frontEventBaseUrl", r.FrontEventBaseUrl);
  v("frontRecordsBaseUrl", r.FrontRecordsBaseUrl);
  v("frontTranslationBaseUrl", r.FrontTranslationBaseUrl);
  v("frontVideoBaseUrl", r.FrontVideoBaseUrl);
  v("uploadBaseUrl", r.UploadBaseUrl);
  v("hlsDeliveryBaseUrl", r.HlsDeliveryBaseUrl);
  v("frontChatsBaseUrl", r.FrontChatsBaseUrl);
  v("apiChatsBaseUrl", r.ApiChatsBaseUrl);
  v("contactCenterCallBaseUrl", r.ContactCenterCallBaseUrl);
}

template <class V> void VisitFields(V& v, ForwardProxy& r) {
  v("url", r.Url);
  v("isEnabled", r.IsEnabled);
}
// Two of these keys lead to nested blocks and the rest hold values, so a proxy address belongs
// under `forwardProxy.url`, not directly under `forwardProxy`.
template <class V> void VisitFields(V& v, HttpProxy& r) {
  v("apiVideo", r.ApiVideo);
  v("forwardProxy", r.ForwardProxy);
  v("requestTimeout", r.RequestTimeout);
  v("maxIdleConnections", r.MaxIdleConnections);
  v("maxConnectionsPerHost", r.MaxConnectionsPerHost);
}
template <class V> void VisitFields(V& v, GrpcProxy& r) { v("dmzProxy", r.DmzProxy); }
// `tlsSkipVerify` and `insecureSkipVerify` fill separate fields; setting one leaves the other as
// it was.
template <class V> void VisitFields(V& v, Vault& r) {
  v("enabled", r.Enabled);
  v("tlsSkipVerify", r.TlsSkipVerify);
  v("caCert", r.CACert);
  v("clientCert", r.ClientCert);
  v("clientKey", r.ClientKey);
  v("insecureSkipVerify", r.InsecureSkipVerify);
  v("address", r.Address);
}
template <class V> void VisitFields(V& v, Encryption& r) {
  v("key", r.Key);
  v("iv", r.Iv);
  v("pepper", r.Pepper);
}
template <class V> void VisitFields(V& v, MutualTLS& r) {
  v("isEnabled", r.IsEnabled);
  v("httpCert", r.HttpCert);
  v("httpKey", r.HttpKey);
  v("grpcCert", r.GrpcCert);
  v("grpcKey", r.GrpcKey);
  v("clientCA", r.ClientCA);
  v("whitelistCN", r.WhitelistCN);
  v("skipVerify", r.SkipVerify);
}
// Keys here sit one level down, so `organizationId` is written under `application` and overridden
// by APPLICATION_ORGANIZATIONID.
template <class V> void VisitFields(V& v, Application& r) {
  v("httpProxy", r.HttpProxy);
  v("grpcProxy", r.GrpcProxy);
  v("vault", r.Vault);
  v("encryption", r.Encryption);
  v("organizationId", r.OrganizationID);
  v("mutualTls", r.MutualTLS);
  v("dlpEnabled", r.DlpEnabled);
  v("dlpMaxInFlight", r.DlpMaxInFlight);
  v("dlpMaxInFlightBytes", r.DlpMaxInFlightBytes);
  v("tokenCacheTTL", r.TokenCacheTTL);
  v("shutdownGracePeriod", r.ShutdownGracePeriod);
}

// Common's keys stand at the top level of the file, next to `application`.
template <class V> void VisitFields(V& v, Config& r) {
  // The visitor never sees `Common` as a field of its own, so a `common` block in the file would
  // match no key and be ignored.
  v("mode", r.Common.Mode);
  v("logging", r.Common.Logging);
  v("listen", r.Common.Listen);
  v("infrastructure", r.Common.Infrastructure);
  v("services", r.Common.Services);
  v("urls", r.Common.Urls);
  v("application", r.Application);
}

}  // namespace veil::config::schema
