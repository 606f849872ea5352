#include "web/ManagementApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"
#include "web/ManagementAccessPolicy.h"
#include "web/OpenApiDocument.h"
#include "web/controller/ServiceRestController.h"
#include "web/controller/SystemStatusRestController.h"
#include "web/dto/StartStopRequestDTOBinding.h"

namespace quendor::web {
namespace {

using support::http::HttpRequest;
using support::http::HttpResponse;
using support::http::Route;
using Json = nlohmann::ordered_json;

constexpr const char* kJson = "application/json";
constexpr const char* kTextPlain = "text/plain";

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool containsIgnoreCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equalsIgnoreCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Compact UTF-8 with non-ASCII characters as they are.
HttpResponse jsonAnswer(const Json& body) {
  return HttpResponse::ok(kJson, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A JSON string as the JSON writer writes it. Plain printable ASCII, which
// every service identifier is in practice, is written as it is; anything
// else goes through the writer.
void appendJsonString(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// The answer of the status list, written directly: the same text as the
// JSON writer gives for the DTOs, without building a document per request.
// An element with labels is left to the writer.
HttpResponse statusList(const std::vector<dto::ServiceStatusDTO>& items) {
  std::string out;
  out.reserve(2 + items.size() * 64);
  out += '[';
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    if (item.getLocalization()) {
      out += Json(item).dump(-1, ' ', false, Json::error_handler_t::replace);
      continue;
    }
    out += "{\"id\":";
    appendJsonString(out, item.getId());
    out += ",\"status\":{\"health\":\"";
    out += core::status::toString(item.getStatus().getHealth());
    out += "\"}}";
  }
  out += ']';
  return HttpResponse::ok(kJson, std::move(out));
}

template <typename T>
HttpResponse jsonList(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item);
  return jsonAnswer(array);
}

std::optional<dto::StartStopRequestDTO> bindSelection(const HttpRequest& request) {
  try {
    return dto::StartStopRequestDTOBinding::fromJson(request.body);
  } catch (const support::MalformedInputError& e) {
    throw support::http::HttpStatusError(400, e.what());
  }
}

// A resource operation of "/api/services": consumes JSON (a body only where
// readsBody is set), produces the given type.
Route serviceRoute(std::string method, std::string path, bool readsBody, std::string produces,
                   support::http::Handler handler) {
  Route r;
  r.method = std::move(method);
  r.pathTemplate = std::move(path);
  r.consumes = {kJson};
  r.readsBody = readsBody;
  r.produces = {std::move(produces)};
  r.handler = std::move(handler);
  return r;
}

Route openApiRoute(std::string path, std::optional<bool> json) {
  Route r;
  r.method = "GET";
  r.pathTemplate = std::move(path);
  r.handler = [json](const HttpRequest& request) {
    bool asJson;
    if (json) {
      asJson = *json;
    } else {
      const auto format = request.queryParam("format");
      asJson = (format && equalsIgnoreCase(*format, "json"));
      for (const auto& accept : request.headerValues("Accept")) asJson = asJson || containsIgnoreCase(accept, kJson);
    }
    if (asJson) return HttpResponse::ok("application/json;charset=UTF-8", OpenApiDocument::json());
    return HttpResponse::ok("application/yaml;charset=UTF-8", OpenApiDocument::yaml());
  };
  return r;
}

}  // namespace

void ManagementApi::registerRoutes(support::http::Router& router, controller::ServiceRestController& services,
                                   controller::SystemStatusRestController& systemStatus) {
  // Paths below "/api/services" that name no operation are a 404, never
  // the configuration endpoint.
  router.addRoot("/api/services");

  router.add(serviceRoute("GET", "/api/services/status", false, kJson, [&services](const HttpRequest& request) {
    const auto grouped = request.queryParam("grouped");
    return statusList(services.getServicesStatus(grouped && equalsIgnoreCase(*grouped, "true")));
  }));
  router.add(serviceRoute("GET", "/api/services/config", false, kJson,
                          [&services](const HttpRequest&) { return jsonList(services.getServiceConfigs()); }));
  router.add(serviceRoute("POST", "/api/services/start", true, kTextPlain, [&services](const HttpRequest& request) {
    services.start(bindSelection(request));
    return HttpResponse::noContent();
  }));
  router.add(serviceRoute("POST", "/api/services/stop", true, kTextPlain, [&services](const HttpRequest& request) {
    services.stop(bindSelection(request));
    return HttpResponse::noContent();
  }));
  router.add(serviceRoute("POST", "/api/services/restart", true, kTextPlain, [&services](const HttpRequest& request) {
    services.restart(bindSelection(request));
    return HttpResponse::noContent();
  }));
  router.add(serviceRoute("POST", "/api/services/repair", false, kTextPlain, [&services](const HttpRequest&) {
    services.repair();
    return HttpResponse::noContent();
  }));

  Route status;
  status.method = "GET";
  status.pathTemplate = "/api/system/status";
  status.produces = {kJson};
  status.handler = [&systemStatus](const HttpRequest&) {
    return jsonAnswer(Json(std::string(name(systemStatus.getStatus()))));
  };
  router.add(std::move(status));

  router.add(openApiRoute("/q/openapi", std::nullopt));
  router.add(openApiRoute("/q/openapi.json", true));
  router.add(openApiRoute("/q/openapi.yaml", false));
  router.add(openApiRoute("/q/openapi.yml", false));
}

support::http::HttpServer::AccessControl ManagementApi::accessControl(const HttpListenerSettings& settings) {
  support::http::HttpServer::AccessControl access;
  access.authenticator = std::make_shared<support::http::BasicAuthenticator>(settings.users);
  access.isProtected = [](const std::string& path) { return ManagementAccessPolicy::isProtected(path); };
  access.challenge = "basic";
  return access;
}

}  // namespace quendor::web
