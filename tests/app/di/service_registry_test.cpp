/*
 * Checks the service registry through small local types: when objects are made, who shares them,
 * which lookups fail, and in what order a reset releases them. Services are keyed by the type
 * given at registration, and a factory may call back into the registry while a lookup is running.
 * Each test gets a new registry from the fixture, so the same types can be registered again.
 */
#include "app/core/di/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Null except in the reset test, so the destructors below record nothing elsewhere.
std::vector<std::string>* destroyed = nullptr;

struct Repository {
  virtual ~Repository() = default;
  virtual std::string name() const = 0;
};
struct LocalRepository : Repository {
  std::string name() const override { return "local"; }
};
struct Clock {
  ~Clock() {
    if (destroyed) destroyed->push_back("Clock");
  }
};
struct Room {
  explicit Room(std::shared_ptr<Clock> clock) : clock(std::move(clock)) {}
  ~Room() {
    if (destroyed) destroyed->push_back("Room");
  }
  std::shared_ptr<Clock> clock;
};
struct Catalog {};
struct Flaky {};
struct Loop {};
struct Missing {};

class ServiceRegistryTest : public ::testing::Test {
 protected:
  ServiceRegistry registry;
  int created = 0;
};

TEST_F(ServiceRegistryTest, LifetimesDecideWhenObjectsAreMadeAndShared) {
  registry.registerLazySingleton<Clock>([this] {
    ++created;
    return std::make_shared<Clock>();
  });
  registry.registerFactory<Catalog>([] { return std::make_shared<Catalog>(); });
  auto ready = std::make_shared<LocalRepository>();
  // Registered under the base type, so lookups ask for Repository and get the LocalRepository
  // object.
  registry.registerSingleton<Repository>(ready);

  // Registration creates nothing.
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(registry.isCreated<Clock>());
  EXPECT_TRUE(registry.isCreated<Repository>());

  auto first = registry.get<Clock>();
  EXPECT_EQ(registry.get<Clock>(), first) << "lazy singleton must be made once";
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(registry.isCreated<Clock>());

  // Both results stay alive during the comparison, so a reused address cannot make two objects
  // look like one.
  EXPECT_NE(registry.get<Catalog>(), registry.get<Catalog>()) << "factory must make a new object per lookup";
  EXPECT_FALSE(registry.isCreated<Catalog>());

  EXPECT_EQ(registry.get<Repository>(), ready);
  EXPECT_EQ(registry.get<Repository>()->name(), "local");
}

TEST_F(ServiceRegistryTest, UnregisteredLookupIsAClearErrorAndIsRegisteredGuardsIt) {
  EXPECT_FALSE(registry.isRegistered<Missing>());
  // A plain try block is used because the message is checked too: it must contain the type's name.
  try {
    registry.get<Missing>();
    FAIL() << "lookup of an unregistered type must throw";
  } catch (const ServiceNotRegisteredError& error) {
    EXPECT_NE(std::string(error.what()).find("Missing"), std::string::npos) << error.what();
  }
}

TEST_F(ServiceRegistryTest, RegisteringTwiceIsRefusedAndKeepsTheFirst) {
  auto first = std::make_shared<Catalog>();
  registry.registerSingleton<Catalog>(first);
  EXPECT_THROW(registry.registerLazySingleton<Catalog>([] { return std::make_shared<Catalog>(); }),
               std::logic_error);
  EXPECT_EQ(registry.get<Catalog>(), first);
}

TEST_F(ServiceRegistryTest, LazyFactoryMayLookUpOthersAndFailuresSurfaceAtLookup) {
  registry.registerLazySingleton<Clock>([] { return std::make_shared<Clock>(); });
  // Looking up Room makes Clock on the way, so get() has to allow a nested lookup of another type.
  registry.registerLazySingleton<Room>([this] { return std::make_shared<Room>(registry.get<Clock>()); });
  EXPECT_EQ(registry.get<Room>()->clock, registry.get<Clock>());

  int attempts = 0;
  registry.registerLazySingleton<Flaky>([&attempts]() -> std::shared_ptr<Flaky> {
    if (++attempts == 1) throw std::runtime_error("not yet");
    return std::make_shared<Flaky>();
  });
  EXPECT_THROW(registry.get<Flaky>(), std::runtime_error);
  EXPECT_NE(registry.get<Flaky>(), nullptr) << "a failed creation must be retried at the next lookup";

  // This factory asks for its own type; the lookup must end in a logic_error instead of recursing
  // without end.
  registry.registerLazySingleton<Loop>([this] { return registry.get<Loop>(); });
  EXPECT_THROW(registry.get<Loop>(), std::logic_error);
}

TEST_F(ServiceRegistryTest, ResetReleasesNewestFirst) {
  std::vector<std::string> order;
  destroyed = &order;
  // Registered in one order, created in the other: creation order decides.
  registry.registerLazySingleton<Room>([] { return std::make_shared<Room>(nullptr); });
  registry.registerLazySingleton<Clock>([] { return std::make_shared<Clock>(); });
  registry.get<Clock>();
  registry.get<Room>();
  registry.reset();
  // Cleared before the local vector goes out of scope, because a later destructor would otherwise
  // write into it.
  destroyed = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"Room", "Clock"}));
  EXPECT_FALSE(registry.isRegistered<Room>());
}

TEST(GlobalRegistryTest, GetItIsOneInstance) { EXPECT_EQ(&getIt(), &getIt()); }

}  // namespace
}  // namespace kestrune
