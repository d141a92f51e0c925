#pragma once
// Small helpers every part of the hub uses: tokens, times, digests, JSON in sorted order,
// UTF-8 trimming and gzip.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace lan {

using Json = shell::Json;           // members in the order they were written
using SortedJson = nlohmann::json;  // members in sorted order

// 64 lower-case hex characters from 32 bytes of the kernel's secure random source.
std::string random_hex32();

// The time plus offset seconds as YYYY-MM-DDTHH:MM:SSZ; a time before 1970 counts as the epoch.
std::string utc_time_string(std::chrono::system_clock::time_point now, std::int64_t offset_seconds);

std::string sha256_hex(std::string_view bytes);

SortedJson to_sorted(const Json& v);
Json to_ordered(const SortedJson& v);
// Compact text with the members of every object in sorted order; invalid UTF-8 is replaced.
std::string dump_sorted(const Json& v);
std::string dump_sorted(const SortedJson& v);

bool valid_utf8(std::string_view s);
// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view s);
// Trims blanks and tabs (header values).
std::string_view trim_ascii(std::string_view s);
// Every byte a tab or printable ASCII (0x20-0x7E).
bool printable_ascii(std::string_view s);

std::string gzip_compress(std::string_view bytes);
std::string gzip_decompress(std::string_view bytes);  // for tests and the benchmark; empty on error

}  // namespace lan
