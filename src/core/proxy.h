// The proxy of a request, chosen from the usual environment variables in portable code, so that both
// platforms read them alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace tv {

// The proxy for a request to u from the usual environment variables (HTTPS_PROXY/https_proxy for
// https, HTTP_PROXY/http_proxy for http, NO_PROXY/no_proxy): none when the environment names no proxy
// for the scheme, empty when NO_PROXY exempts the host, else the proxy (a value without scheme means
// http://).
std::optional<std::string> proxyFromEnv(const url& u);
// The rule itself, for tests: the proxy value for the scheme and the NO_PROXY list.
bool noProxyFor(const url& u, std::string_view noProxy);

// Splits "user:password@" off a proxy value: (proxy without credentials, user, password), decoded.
struct proxyParts {
  std::string scheme, hostPort, user, password;
};
proxyParts splitProxy(std::string_view proxy);

}  // namespace tv
