/*
 * Checks the loaders that wrap other loaders to join, cache, append to, filter or rename their
 * properties. A CountingLoader usually stands at the bottom; a test builds the loader under test
 * over it, collects the properties and then looks at the counts. Those counts matter as much as
 * the values, as they show when a source is loaded and that it is closed when its consumer is
 * finished. The wrappers differ in this: the composite loads a part only when it is reached, while
 * the appending and filtering ones load their source at once.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "configserver/loader/impl/AppendingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/ReadOnceConfigurationPropertiesLoader.h"
#include "support/error/Errors.h"

namespace quendor::configserver::loader::impl {
namespace {

using api::ConfigurationProperty;
using api::ConfigurationPropertiesLoaderPtr;
using api::PropertySequence;
using Props = std::vector<ConfigurationProperty>;

// A loader over a fixed list that counts its loads, the properties taken from
// its sequences and the closes of its sequences.
class CountingLoader final : public api::ConfigurationPropertiesLoader {
 public:
  struct Counts {
    int loads = 0;
    int taken = 0;
    int closes = 0;
  };

  explicit CountingLoader(Props props) : props_(std::move(props)), counts_(std::make_shared<Counts>()) {}

  // The method is const but can still count, because it changes the shared Counts and not a member
  // of the loader.
  PropertySequence load() const override {
    ++counts_->loads;
    // The sequence gets its own copy of the list and its own position, so each load starts from
    // the beginning.
    return PropertySequence(std::make_unique<Source>(props_, counts_));
  }

  const Counts& counts() const { return *counts_; }

 private:
  class Source final : public PropertySequence::Source {
   public:
    Source(Props props, std::shared_ptr<Counts> counts) : props_(std::move(props)), counts_(std::move(counts)) {}
    std::optional<ConfigurationProperty> next() override {
      if (pos_ >= props_.size()) return std::nullopt;
      ++counts_->taken;
      return props_[pos_++];
    }
    // Counts the calls instead of setting a flag, so that closing twice would show up as 2.
    void close() override { ++counts_->closes; }

   private:
    Props props_;
    std::shared_ptr<Counts> counts_;
    std::size_t pos_ = 0;
  };

  Props props_;
  // Shared with the sequences handed out, so the numbers add up over several loads and stay valid
  // when a sequence outlives its loader.
  std::shared_ptr<Counts> counts_;
};

// Throws from load itself, before there is a sequence to read from.
class FailingLoader final : public api::ConfigurationPropertiesLoader {
 public:
  PropertySequence load() const override { throw support::MalformedInputError("bad part"); }
};

ConfigurationProperty prop(const std::string& k, api::PropertyValue v) { return ConfigurationProperty(k, std::move(v)); }

// The key k occurs in two parts and comes out twice, since joining does not merge. The empty part
// in the middle is skipped but still loaded and closed.
TEST(CompositeConfigurationPropertiesLoaderTest, YieldsPartsInOrderWithDuplicatesFirstPartFirst) {
  auto a = std::make_shared<CountingLoader>(Props{prop("k", "a"), prop("x", "1")});
  auto empty = std::make_shared<CountingLoader>(Props{});
  auto b = std::make_shared<CountingLoader>(Props{prop("k", "b")});
  CompositeConfigurationPropertiesLoader composite({a, empty, b});
  EXPECT_EQ(composite.load().collect(), (Props{prop("k", "a"), prop("x", "1"), prop("k", "b")}));
  // Every load reads its parts again.
  EXPECT_EQ(composite.load().collect().size(), 3u);
  EXPECT_EQ(a->counts().loads, 2);
  EXPECT_EQ(a->counts().closes, 2);
  EXPECT_EQ(empty->counts().closes, 2);
  EXPECT_EQ(b->counts().closes, 2);
}

TEST(CompositeConfigurationPropertiesLoaderTest, LoadsEachPartOnlyWhenConsumptionReachesIt) {
  auto a = std::make_shared<CountingLoader>(Props{prop("first", "1"), prop("second", "2")});
  auto b = std::make_shared<CountingLoader>(Props{prop("later", "3")});
  CompositeConfigurationPropertiesLoader composite({a, b});
  {
    PropertySequence seq = composite.load();
    // Loading the composite touches none of its parts; the first next() loads the first one.
    EXPECT_EQ(a->counts().loads, 0);
    EXPECT_EQ(seq.next(), prop("first", "1"));
    EXPECT_EQ(a->counts().loads, 1);
    EXPECT_EQ(a->counts().closes, 0);
  }  // a consumer that stops after the first property
  // Dropping the sequence closes the part in use, even though one of its properties was never
  // taken. The second part was not reached and so not loaded.
  EXPECT_EQ(a->counts().closes, 1);
  EXPECT_EQ(b->counts().loads, 0);

  // The exhausted part is closed before the next one is loaded.
  PropertySequence seq = composite.load();
  seq.next();
  seq.next();
  // Both properties of the first part are taken, but its end is noticed only by the next call, so
  // the second part is still untouched.
  EXPECT_EQ(b->counts().loads, 0);
  EXPECT_EQ(seq.next(), prop("later", "3"));
  // One close comes from the sequence abandoned above and one from this one.
  EXPECT_EQ(a->counts().closes, 2);
  EXPECT_EQ(b->counts().loads, 1);
}

TEST(CompositeConfigurationPropertiesLoaderTest, FailingPartSurfacesDuringConsumptionAndSequenceOutlivesTree) {
  auto a = std::make_shared<CountingLoader>(Props{prop("a", "1")});
  PropertySequence seq;
  {
    auto composite = std::make_shared<CompositeConfigurationPropertiesLoader>(
        std::vector<ConfigurationPropertiesLoaderPtr>{a, std::make_shared<FailingLoader>()});
    // The failing part is not loaded yet, so the error cannot appear here; it comes once the first
    // part is used up.
    EXPECT_NO_THROW(seq = composite->load());
  }
  // The composite no longer exists at this point, so the sequence itself must keep the remaining
  // parts alive.
  EXPECT_EQ(seq.next(), prop("a", "1"));
  EXPECT_THROW(seq.next(), support::MalformedInputError);
  EXPECT_EQ(a->counts().closes, 1);
}

TEST(ReadOnceConfigurationPropertiesLoaderTest, LoadsItsDelegateOnceAndReplaysItInOrder) {
  auto a = std::make_shared<CountingLoader>(Props{prop("a", "1"), prop("b", "2")});
  const ReadOnceConfigurationPropertiesLoader once(a);
  // Wrapping a delegate does not load it; that waits for the first load of the wrapper.
  EXPECT_EQ(a->counts().loads, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(once.load().collect(), (Props{prop("a", "1"), prop("b", "2")}));
  EXPECT_EQ(a->counts().loads, 1);
  // The delegate's sequence is read to its end and closed once; the later rounds are served from
  // the stored list.
  EXPECT_EQ(a->counts().closes, 1);
  // A failure of the delegate passes on, at every load.
  const ReadOnceConfigurationPropertiesLoader failing(std::make_shared<FailingLoader>());
  EXPECT_THROW(failing.load(), support::MalformedInputError);
  EXPECT_THROW(failing.load(), support::MalformedInputError);
}

TEST(AppendingConfigurationPropertiesLoaderTest, SourceThenFixedListLoadedAtOnceAndClosedWithResult) {
  auto empty = std::make_shared<CountingLoader>(Props{});
  // Holds a duplicate and is not sorted, so the comparison would notice any merging or reordering.
  Props fixed{prop("b", "2"), prop("a", "1"), prop("b", "2")};
  AppendingConfigurationPropertiesLoader overEmpty(empty, fixed);
  EXPECT_EQ(overEmpty.load().collect(), fixed);

  auto source = std::make_shared<CountingLoader>(Props{prop("s", "0")});
  AppendingConfigurationPropertiesLoader appending(source, {prop("a", "1")});
  {
    PropertySequence seq = appending.load();
    // In contrast to the composite, the source is loaded by load() itself, before a property is
    // asked for.
    EXPECT_EQ(source->counts().loads, 1);
    EXPECT_EQ(seq.next(), prop("s", "0"));
    EXPECT_EQ(seq.next(), prop("a", "1"));
    EXPECT_EQ(seq.next(), std::nullopt);
    // The source ran out before the appended property was delivered, yet it stays open until the
    // sequence is destroyed at the end of the block.
    EXPECT_EQ(source->counts().closes, 0);
  }
  EXPECT_EQ(source->counts().closes, 1);
}

TEST(FilteringConfigurationPropertiesLoaderTest, KeepsPassingPropertiesInOrderAndTestsLazily) {
  auto source = std::make_shared<CountingLoader>(
      Props{prop("a", "1"), prop("b", "2"), prop("c", "3"), prop("d", true)});
  int tested = 0;
  FilteringConfigurationPropertiesLoader filter(source, [&tested](const ConfigurationProperty& p) {
    ++tested;
    return p.key() != "b";
  });
  PropertySequence seq = filter.load();
  EXPECT_EQ(source->counts().loads, 1);
  // The source is loaded by now, but the predicate runs only as properties are drawn. After
  // collect it has seen each of the four once, including the rejected b.
  EXPECT_EQ(tested, 0);
  EXPECT_EQ(seq.collect(), (Props{prop("a", "1"), prop("c", "3"), prop("d", true)}));
  EXPECT_EQ(tested, 4);
  EXPECT_EQ(source->counts().closes, 1);
}

// Without a value mapping a boolean must stay a boolean and not turn into text.
TEST(MappingConfigurationPropertiesLoaderTest, WithoutValueMappingPassesValuesIncludingBooleans) {
  auto source = std::make_shared<CountingLoader>(Props{prop("a", "x"), prop("b", true), prop("c", false)});
  MappingConfigurationPropertiesLoader mapping(source, [](const std::string& k) { return "p." + k; });
  EXPECT_EQ(mapping.load().collect(), (Props{prop("p.a", "x"), prop("p.b", true), prop("p.c", false)}));
  EXPECT_EQ(source->counts().closes, 1);
}

TEST(MappingConfigurationPropertiesLoaderTest, ApplyMapperMapsKeyAndValueOfReceivedProperty) {
  auto source = std::make_shared<CountingLoader>(Props{prop("UseTls", "true"), prop("Port", "9")});
  // The value mapping needs its explicit return type, because one branch returns a bool and the
  // other a PropertyValue. Only the text true is converted; the port 9 passes unchanged.
  MappingConfigurationPropertiesLoader mapping(
      source, [](const std::string& k) { return "gw." + k; },
      [](const api::PropertyValue& v) -> api::PropertyValue {
        if (api::valueText(v) == "true") return true;
        return v;
      });
  const ConfigurationProperty in = prop("UseTls", "true");
  EXPECT_EQ(mapping.applyMapper(in), prop("gw.UseTls", true));
  // Mapping produces a new property and leaves the one passed in as it was.
  EXPECT_EQ(in, prop("UseTls", "true"));
  EXPECT_EQ(mapping.load().collect(), (Props{prop("gw.UseTls", true), prop("gw.Port", "9")}));
  // Backs up the checks above: if the boolean and the text true compared equal, they could not
  // show that the value was converted.
  EXPECT_NE(prop("k", true), prop("k", "true"));
}

// The pattern has to cover the whole key even without anchors: dbServerType keeps neither
// dbServerTypeX nor XdbServerType. The escaped dot rejects RestApi.GatewayXPort.
TEST(PatternMatchingConfigurationPropertiesLoaderTest, MatchesWholeKeyCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* key;
    bool kept;
  };
  const Case cases[] = {
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "RestApi.Gateway.Port", true},
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "RestApi.Gateway.UseTls", true},
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "RestApi.Gateway.PortX", false},
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "restapi.gateway.port", false},
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "RestApi.GatewayXPort", false},
      {R"(^RestApi\.Gateway\.(Port|UseTls)$)", "xRestApi.Gateway.Port", false},
      {"dbServerType", "dbServerType", true},
      {"dbServerType", "dbServerTypeX", false},
      {"dbServerType", "XdbServerType", false},
      {"dbServerType", "dbservertype", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.key);
    // The neighbours before and after match none of the patterns, so a rejected key leaves an
    // empty result and a kept one stands alone.
    auto source = std::make_shared<CountingLoader>(Props{prop("before", "0"), prop(c.key, "v"), prop("after", "1")});
    PatternMatchingConfigurationPropertiesLoader loader(source, std::make_shared<const re2::RE2>(c.pattern));
    Props expected;
    if (c.kept) expected.push_back(prop(c.key, "v"));
    EXPECT_EQ(loader.load().collect(), expected);
    EXPECT_EQ(source->counts().closes, 1);
  }
}

TEST(PatternMatchingConfigurationPropertiesLoaderTest, RejectsPatternThatDidNotCompile) {
  re2::RE2::Options quiet;
  // Keeps RE2 from logging the compile error that this test provokes on purpose.
  quiet.set_log_errors(false);
  auto source = std::make_shared<CountingLoader>(Props{});
  EXPECT_THROW(PatternMatchingConfigurationPropertiesLoader(source, std::make_shared<const re2::RE2>("(", quiet)),
               support::IllegalStateError);
  // A null pattern is refused in the same way, at construction and not at the first load.
  EXPECT_THROW(PatternMatchingConfigurationPropertiesLoader(source, nullptr), support::IllegalStateError);
}

}  // namespace
}  // namespace quendor::configserver::loader::impl
