// The policy document: the built-in one and the text of crossdomain.xml.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The document sent when crossdomain.xml gave no text: exactly these 182 bytes, no NUL.
inline constexpr char kBuiltInPolicy[] =
    "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM \"/xml/dtds/cross-domain-policy.dtd\">"
    "<cross-domain-policy> <allow-access-from domain=\"*\" to-ports=\"*\"/></cross-domain-policy>";
inline constexpr size_t kBuiltInPolicyLength = sizeof kBuiltInPolicy - 1;
static_assert(kBuiltInPolicyLength == 182);

inline constexpr size_t kPolicyTextCapacity = 2040;

// Reads at most `capacity` bytes of the file at `path` into `buffer` as a text-mode read
// does on the service's home platform: a CR LF pair becomes a single LF and a Ctrl-Z byte
// ends the text, whatever the platform's own C library does. The number of bytes
// delivered, or -1 when the file cannot be opened.
int32_t ReadTextModeFile(const std::string& path, uint8_t* buffer, size_t capacity);
