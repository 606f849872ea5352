/*
 * Tests how routes are registered, paths split and requests matched. A path goes through splitPath
 * first, which cuts it at the slashes and then decodes each segment; match takes the resulting
 * list. The answer is a found route with its parameters, a refusal naming the allowed methods, or
 * neither, which the tests read as 404.
 */
#include "support/http/Router.h"

#include <gtest/gtest.h>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"

namespace quendor::support::http {
namespace {

Route route(std::string method, std::string pathTemplate) {
  Route r;
  r.method = std::move(method);
  r.pathTemplate = std::move(pathTemplate);
  // The handler is only a filler, as these tests look at the match and never call it.
  r.handler = [](const HttpRequest&) { return HttpResponse::noContent(); };
  return r;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.add(route("GET", "/api/services/status"));
    router_.add(route("POST", "/api/services/start"));
    router_.add(route("GET", "/api/system/status"));
    router_.add(route("GET", "/q/openapi"));
    router_.add(route("GET", "/{service}/{profile}"));
    // Only /api/services is a root, /api/system is not. GET /api/services therefore gives 404,
    // while GET /api/system falls to the general template with service "api" and profile "system".
    router_.addRoot("/api/services");
  }
  Router router_;
};

TEST_F(RouterTest, MatchesLiteralsTemplatesRootsAndMethods) {
  struct Case {
    std::string method;
    std::string path;
    std::string expected;  // template found, "404", or "405:<allowed>"
  };
  const Case cases[] = {
      {"GET", "/api/services/status", "/api/services/status"},
      {"POST", "/api/services/start", "/api/services/start"},
      {"GET", "/api/services/start", "405:POST"},
      {"POST", "/api/services/status", "405:GET"},
      // The root claims "/api/services" although the template would match it.
      {"GET", "/api/services", "404"},
      {"GET", "/api/services/", "404"},
      {"GET", "/api/services/unknown", "404"},
      {"GET", "/api/servicesX", "/{service}/{profile}"},
      {"GET", "/api/system", "/{service}/{profile}"},
      {"GET", "/api/system/status/x", "404"},
      // A literal beats a parameter.
      {"GET", "/q/openapi", "/q/openapi"},
      {"POST", "/q/openapi", "405:GET"},
      {"GET", "/auth-service/prod", "/{service}/{profile}"},
      {"DELETE", "/auth-service/prod", "405:GET"},
      // A parameter matches exactly one non-empty segment.
      {"GET", "/auth-service/", "404"},
      {"GET", "//prod", "404"},
      {"GET", "/auth-service/prod/x", "404"},
      {"GET", "/", "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = router_.match(c.method, Router::splitPath(c.path));
    if (auto* f = std::get_if<Router::Found>(&m)) {
      EXPECT_EQ(f->route->pathTemplate, c.expected);
    } else if (auto* mna = std::get_if<Router::MethodNotAllowed>(&m)) {
      std::string allowed;
      // Methods are joined without a separator. POST /q/openapi fits two GET templates, so
      // expecting "405:GET" also checks that GET is listed once.
      for (const auto& a : mna->allowed) allowed += a;
      EXPECT_EQ("405:" + allowed, c.expected);
    } else {
      EXPECT_EQ("404", c.expected);
    }
  }
}

TEST_F(RouterTest, PathParametersAreDecodedAfterSplitting) {
  auto m = router_.match("GET", Router::splitPath("/auth%2Fservice/pr%20od"));
  auto* f = std::get_if<Router::Found>(&m);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pathParams.at("service"), "auth/service");
  EXPECT_EQ(f->pathParams.at("profile"), "pr od");
}

TEST(RouterSplitTest, SplitsThenDecodesAndRefusesMalformedEscapes) {
  EXPECT_EQ(Router::splitPath("/a%2Fb/c"), (std::vector<std::string>{"a/b", "c"}));
  // Empty segments are kept, even after a trailing slash, so match sees "/auth-service/" as two
  // segments and can refuse the empty one.
  EXPECT_EQ(Router::splitPath("/a//b/"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Router::splitPath("/%D0%91+x"), (std::vector<std::string>{"\xD0\x91+x"}));
  // In the path above the plus stays a plus; with true passed here it becomes a space, while the
  // escaped %2B still yields a plus.
  EXPECT_EQ(Router::percentDecode("a+b%2B", true), "a b+");
  // Well-formed escapes can be refused too: %FF is not valid UTF-8 and %C0%80 is an overlong
  // encoding. A path must also begin with a slash.
  for (const char* bad : {"/%", "/%4", "/%zz", "/%FF", "/%C0%80", "relative", ""}) {
    SCOPED_TRACE(bad);
    try {
      Router::splitPath(bad);
      ADD_FAILURE() << "accepted";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), 400);
    }
  }
}

TEST(RouterAddTest, RefusesMalformedAndDuplicateTemplates) {
  Router router;
  router.add(route("GET", "/{a}/b"));
  EXPECT_THROW(router.add(route("GET", "/{a}/b")), IllegalStateError);
  // The same template under another method is not a duplicate.
  EXPECT_NO_THROW(router.add(route("POST", "/{a}/b")));
  EXPECT_THROW(router.add(route("GET", "no-slash")), IllegalStateError);
  EXPECT_THROW(router.add(route("GET", "/a//b")), IllegalStateError);
  // A parameter must fill its whole segment and, as the next case shows, have a name.
  EXPECT_THROW(router.add(route("GET", "/x{a}")), IllegalStateError);
  EXPECT_THROW(router.add(route("GET", "/{}")), IllegalStateError);
}

}  // namespace
}  // namespace quendor::support::http
