#pragma once
// The network settings as applied to a libcurl handle, for every part of the program that
// drives curl itself (the transport and the telemetry client).
#include <curl/curl.h>

#include <string>
#include <string_view>

#include "http/network.h"

namespace tessary::http {

// Sets the proxy for `url`, the hosts reached directly, the trusted authorities and full peer
// verification of the stored settings on `easy`. The proxy is always set, empty for none, so
// that curl's own reading of the environment never decides anything. Returns the proxy set ("" for
// none; curl may still go direct for a host on the no-proxy list).
std::string ApplyNetworkSettings(CURL* easy, std::string_view url);

// The word a trace shows for a transfer that ended without a status ("timeout", "tls-error").
std::string OutcomeWord(CURLcode code);

}  // namespace tessary::http
