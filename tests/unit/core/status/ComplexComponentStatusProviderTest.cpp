/*
 * Checks how a composite status provider folds an ordered list of providers into one health. Stub
 * providers, which either return a fixed status and count their calls or throw, are moved into the
 * composite, which is then asked through getInfo. The counters stay outside the stubs and show
 * where the walk through the list stopped.
 */
#include "core/status/ComplexComponentStatusProvider.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quendor::core::status {
namespace {

class FixedProvider : public ComponentStatusProvider {
 public:
  // The counter is held by reference because the stub is moved into the composite and can't be
  // read afterwards; it must outlive the stub.
  FixedProvider(ComponentStatus status, int& calls) : status_(status), calls_(calls) {}
  ComponentStatus getInfo() override {
    ++calls_;
    return status_;
  }

 private:
  ComponentStatus status_;
  int& calls_;
};

class ThrowingProvider : public ComponentStatusProvider {
 public:
  ComponentStatus getInfo() override { throw std::runtime_error("boom"); }
};

TEST(ComplexComponentStatusProviderTest, EmptyListIsOk) {
  ComplexComponentStatusProvider provider({});
  EXPECT_EQ(provider.getInfo().getHealth(), ComponentHealth::OK);
}

TEST(ComplexComponentStatusProviderTest, FirstFailureWinsAndLaterProvidersAreNotAsked) {
  struct Case {
    ComponentStatus first;
    ComponentStatus second;
    ComponentHealth expected;
    int secondCalls;
  };
  // In the second row an OK from the first provider settles nothing, so the second is asked and
  // its failure decides. In the third row the first failure ends the walk, hence 0 calls to the
  // second.
  const Case cases[] = {
      {ComponentStatus::ok(), ComponentStatus::ok(), ComponentHealth::OK, 1},
      {ComponentStatus::ok(), ComponentStatus::failed(), ComponentHealth::FAILED, 1},
      {ComponentStatus::failed(), ComponentStatus::ok(), ComponentHealth::FAILED, 0},
  };
  for (const auto& c : cases) {
    int firstCalls = 0;
    int secondCalls = 0;
    std::vector<std::unique_ptr<ComponentStatusProvider>> list;
    list.push_back(std::make_unique<FixedProvider>(c.first, firstCalls));
    list.push_back(std::make_unique<FixedProvider>(c.second, secondCalls));
    ComplexComponentStatusProvider provider(std::move(list));
    EXPECT_EQ(provider.getInfo().getHealth(), c.expected);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, c.secondCalls);
  }
}

TEST(ComplexComponentStatusProviderTest, ProviderFailurePassesToCaller) {
  std::vector<std::unique_ptr<ComponentStatusProvider>> list;
  list.push_back(std::make_unique<ThrowingProvider>());
  ComplexComponentStatusProvider provider(std::move(list));
  EXPECT_THROW(provider.getInfo(), std::runtime_error);
}

}  // namespace
}  // namespace quendor::core::status
