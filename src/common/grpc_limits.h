#pragma once
// Transport limits shared by the gateway's gRPC server and its gRPC clients.

namespace veil {

// Largest message a call may send or receive, in bytes.
inline constexpr int kMaxGrpcMessageSize = 2147483647;

// Largest metadata (header or trailer) a gRPC call may carry, in bytes, counted as HTTP/2
// counts a header list (each entry's name and value plus 32). The same on the gateway's
// server, on the library's channels and on its own HTTP/2 client, so that what one path
// carries the others carry too; the library's default (8 KiB) refused a large token.
inline constexpr int kGrpcMaxMetadataSize = 64 << 10;

// Fixed HTTP/2 flow-control window of each gRPC stream, in bytes, with the library's
// bandwidth probing turned off. The probing grows windows without bound on fast links, so a
// relayed stream whose caller reads slower than the backend writes piled up hundreds of
// megabytes inside the gateway; 4 MiB still keeps a fast stream of large messages going.
inline constexpr int kGrpcStreamWindow = 4 << 20;

}  // namespace veil
