#include "quorvel/Managers/QVLApiClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvel/Helpers/QVLDateFormatter.h"
#include "quorvel/Helpers/QVLRealm.h"
#include "quorvel/Models/QVLGuest.h"
#include "quorvel/Models/QVLPost.h"
#include "quorvel/Models/QVLPostView.h"
#include "quorvel/Models/QVLShop.h"
#include "quorvel/Models/QVLToken.h"
#include "quorvel/Platform/BundleInfo.h"
#include "quorvel/Platform/Env.h"
#include "quorvel/Platform/PinValidator.h"
#include "quorvel/Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/RunDataTask.h"
#include "support/SilentServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestHttpsServer.h"

extern char** environ;

// Readable failure messages for errors (found by argument-dependent lookup).
static void PrintTo(const QVLError& error, std::ostream* os) {
  *os << "{" << error.domain << ", " << error.code << ", "
      << (error.userInfo ? error.userInfo->dump() : "no user info") << "}";
}

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qvl::test::RecordedRequest;
using qvl::test::TestCertificates;
using qvl::test::TestHttpsServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Generous bound for anything that waits on the network; nothing here should come near it.
constexpr auto kWait = 20s;

constexpr const char* kMissingKeyLine =
    "QuorvelSDK: No valid ApiKey provided. Add your key in your Info.plist";
constexpr const char* kUnsetEnvironmentLine =
    "QuorvelSDK: No valid ApiEnvironment key provided - using dev environment";
constexpr const char* kMissingArgumentsMessage =
    "Missing 'object' and 'relations' parameters on syncRelations in QVLApiClient";

// The child process of ASavedTokenIsSentByTheNextProcess reads these.
constexpr const char* kHelperDefaultsVariable = "QVL_TEST_TOKEN_DEFAULTS";
constexpr const char* kHelperTokenVariable = "QVL_TEST_TOKEN_CONTENT";
constexpr const char* kHelperTestName =
    "QVLApiClientTokenHelper.DISABLED_SavesTheTokenNamedInItsEnvironment";

QVLApiClient& client() { return QVLApiClient::sharedClient(); }

std::string domainOf(int port) { return "localhost:" + std::to_string(port); }

std::string hostWithPort(const std::string& subdomain, int port) {
  return subdomain + ".localhost:" + std::to_string(port);
}

// Every call of one completion: what it was given (copied out on the thread it ran on) and
// that thread. Held by shared pointer in the completion, so a late extra call stays safe.
template <class T>
class Calls {
 public:
  struct Call {
    T value;
    std::thread::id thread;
  };

  void add(T value) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(value), std::this_thread::get_id()});
    }
    changed_.notify_all();
  }
  bool waitFor(size_t count, std::chrono::milliseconds timeout = kWait) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
};

struct ListOutcome {
  bool hasRecords = false;
  std::vector<std::int64_t> keys;  // in the order of the results
  std::optional<QVLError> error;
};

struct ObjectOutcome {
  bool hasRecord = false;
  bool managed = false;
  std::optional<std::int64_t> key;
  json dictionary;
  std::optional<QVLError> error;
};

using ErrorOutcome = std::optional<QVLError>;

QVLApiClient::ListCompletion recordList(std::shared_ptr<Calls<ListOutcome>> calls) {
  return [calls](std::optional<qvl::AnyResults> records, std::optional<QVLError> error) {
    ListOutcome outcome;
    outcome.hasRecords = records.has_value();
    if (records) {
      for (const auto& record : records->snapshot()) {
        outcome.keys.push_back(record->primaryKeyValue().value_or(-1));
      }
    }
    outcome.error = std::move(error);
    calls->add(std::move(outcome));
  };
}

QVLApiClient::ObjectCompletion recordObject(std::shared_ptr<Calls<ObjectOutcome>> calls) {
  return [calls](std::shared_ptr<QVLApiModel> record, std::optional<QVLError> error) {
    ObjectOutcome outcome;
    outcome.hasRecord = record != nullptr;
    if (record) {
      outcome.managed = record->isManaged();
      outcome.key = record->primaryKeyValue();
      outcome.dictionary = record->toDictionary();
    }
    outcome.error = std::move(error);
    calls->add(std::move(outcome));
  };
}

QVLApiClient::ErrorCompletion recordError(std::shared_ptr<Calls<ErrorOutcome>> calls) {
  return [calls](std::optional<QVLError> error) { calls->add(std::move(error)); };
}

// Start an operation with a recording completion and wait (bounded) for its first call;
// nullopt when none came in time.
template <class T, class Completion, class Start>
std::optional<T> await(Completion (*record)(std::shared_ptr<Calls<T>>), const Start& start) {
  auto calls = std::make_shared<Calls<T>>();
  start(record(calls));
  if (!calls->waitFor(1)) return std::nullopt;
  return calls->calls().front().value;
}

template <class Start>
std::optional<ListOutcome> awaitList(const Start& start) {
  return await<ListOutcome>(&recordList, start);
}
template <class Start>
std::optional<ObjectOutcome> awaitObject(const Start& start) {
  return await<ObjectOutcome>(&recordObject, start);
}
template <class Start>
std::optional<ErrorOutcome> awaitError(const Start& start) {
  return await<ErrorOutcome>(&recordError, start);
}

std::optional<ListOutcome> fetchAll(const QVLModelClass& cls) {
  return awaitList(
      [&](auto done) { client().getObjects(cls, std::nullopt, std::nullopt, std::move(done)); });
}

std::optional<ErrorOutcome> redeem(int prizeId) {
  return awaitError([&](auto done) { client().redeemPrize(prizeId, std::move(done)); });
}

void answer(httplib::Response& response, int status, const std::string& body,
            const char* type = "application/json") {
  response.status = status;
  response.set_content(body, type);
}

// A handler answering every request with the same status and body.
qvl::test::TestHandler answering(int status, std::string body) {
  return [status, body](const RecordedRequest&, httplib::Response& response) {
    answer(response, status, body);
  };
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The header names the client chose, leaving out what the HTTP layer adds to any request.
std::set<std::string> clientHeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = lowercase(name);
    if (lower != "host" && lower != "accept-encoding" && lower != "content-length") {
      names.insert(lower);
    }
  }
  return names;
}

std::shared_ptr<QVLPost> makePost(std::int64_t id, std::string name, bool read = false,
                                  bool saved = false) {
  auto post = std::make_shared<QVLPost>();
  post->setPostId(id);
  post->setName(std::move(name));
  post->setRead(read);
  post->setSaved(saved);
  return post;
}

std::shared_ptr<QVLShop> makeShop(std::int64_t id, std::string name) {
  auto shop = std::make_shared<QVLShop>();
  shop->setShopId(id);
  shop->setName(std::move(name));
  return shop;
}

qvl::Date at(std::string_view text) {
  auto date = QVLDateFormatter::dateFromString(text);
  EXPECT_TRUE(date.has_value()) << text;
  return date.value_or(qvl::Date{});
}

class QVLApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client().setEnvironment(QVLApiEnvironmentDev);
    // The environment may already have been dev (the client is process-wide): set pinning
    // up for this test's server either way.
    client().setupPinning();
    log_.clear();
  }

  void TearDown() override { qvl::Store::closeThreadHandles(); }

  // Changes the environment for the rest of the test.
  void change(const std::function<void(qvl::Env&)>& edit) {
    changes_.push_back(std::make_unique<qvl::ScopedEnv>(edit));
  }
  void changeBundleInfo(json info) {
    change([&info](qvl::Env& env) { env.bundleInfo = std::move(info); });
  }

  // Writes records (and what they reach) through the test thread's handle.
  template <class T>
  void store(const std::vector<std::shared_ptr<T>>& records) {
    auto realm = QVLRealm::realm();
    ASSERT_NE(realm, nullptr);
    realm->write([&] {
      for (const auto& record : records) realm->addOrUpdate(record);
    });
  }

  // The primary keys of the class's stored records, read afresh on the test thread.
  static std::vector<std::int64_t> storedKeys(const QVLModelClass& cls) {
    std::vector<std::int64_t> keys;
    auto realm = QVLRealm::realm();
    if (!realm) {
      ADD_FAILURE() << "the store could not be opened";
      return keys;
    }
    for (const auto& record : realm->objects(cls).snapshot()) {
      keys.push_back(record->primaryKeyValue().value_or(-1));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  template <class T>
  static std::shared_ptr<T> stored(std::int64_t key) {
    auto realm = QVLRealm::realm();
    return realm ? realm->object<T>(key) : nullptr;
  }

  // The requests whose path starts with prefix (leaving out pin-failure reports and such).
  std::vector<RecordedRequest> requestsUnder(const TestHttpsServer& server,
                                             const std::string& prefix = "/v8/") const {
    std::vector<RecordedRequest> out;
    for (auto& request : server.requests()) {
      if (request.path.rfind(prefix, 0) == 0) out.push_back(std::move(request));
    }
    return out;
  }

  RecordedRequest lastRequest() const {
    auto requests = server_.requests();
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  qvl::test::TempDir directory_;
  TestHttpsServer server_;
  // Everything the client reaches, for this test only: a fresh pin validator (no report
  // sent by an earlier test is remembered), files in the test's directory, this server.
  qvl::ScopedEnv env_{[this](qvl::Env& env) {
    env.trustAnchorsFile = TestCertificates::ca().certificatePath;
    env.userDefaultsPath = directory_.file("defaults/host.defaults");
    env.storeDirectory = directory_.file("store");
    env.bundleInfo = {{"CFBundleIdentifier", "com.example.host"},
                      {"CFBundleShortVersionString", "2.4.1"},
                      {"QuorvelSDK", {{"ApiKey", "test-api-key"}}}};
    env.apiDomain = domainOf(server_.port());
    env.publicKeyHashes = {TestCertificates::leaf().pin};
    env.pinValidator = std::make_shared<qvl::PinValidator>();
  }};
  qvl::test::LogCapture log_;
  std::vector<std::unique_ptr<qvl::ScopedEnv>> changes_;  // undone first, latest first
};

// ---- standing headers ------------------------------------------------------------------------

TEST_F(QVLApiClientTest, StandingHeadersCarryTheKeyTheVersionAndJsonTypes) {
  auto outcome = fetchAll(QVLShop::modelClass());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->error);
  const auto request = lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("X-App-Version-Code"), "2.4.1");
  EXPECT_EQ(request.header("X-Api-Key"), "test-api-key");
  for (const char* name : {"Content-Type", "Accept", "X-App-Version-Code", "X-Api-Key"}) {
    EXPECT_EQ(request.headerCount(name), 1u) << name;
  }
  EXPECT_EQ(request.headerCount("Authorization"), 0u) << "no token was saved";
  EXPECT_EQ(log_.count(kMissingKeyLine), 0u);
}

TEST_F(QVLApiClientTest, MissingApiKeyIsLeftOutAndLoggedOncePerRequest) {
  changeBundleInfo({{"CFBundleShortVersionString", "2.4.1"},
                    {"QuorvelSDK", {{"AutoUpdateAppIconBadge", true}}}});
  ASSERT_TRUE(redeem(1));
  EXPECT_EQ(lastRequest().headerCount("X-Api-Key"), 0u);
  EXPECT_EQ(log_.count(kMissingKeyLine), 1u);

  ASSERT_TRUE(redeem(2));
  EXPECT_EQ(lastRequest().headerCount("X-Api-Key"), 0u);
  EXPECT_EQ(log_.count(kMissingKeyLine), 2u);

  // Settings that are not a dictionary hold no key either.
  changeBundleInfo({{"QuorvelSDK", "test-api-key"}});
  ASSERT_TRUE(redeem(3));
  EXPECT_EQ(lastRequest().headerCount("X-Api-Key"), 0u);
  EXPECT_EQ(log_.count(kMissingKeyLine), 3u);

  // A key added later is sent from the next request on, without a warning.
  changeBundleInfo({{"QuorvelSDK", {{"ApiKey", "late-key"}}}});
  ASSERT_TRUE(redeem(4));
  EXPECT_EQ(lastRequest().header("X-Api-Key"), "late-key");
  EXPECT_EQ(log_.count(kMissingKeyLine), 3u);
}

TEST_F(QVLApiClientTest, WithoutSettingsOnlyTheFixedHeadersAreSent) {
  changeBundleInfo(json::object());
  ASSERT_TRUE(fetchAll(QVLShop::modelClass()));
  auto request = lastRequest();
  EXPECT_EQ(clientHeaderNames(request),
            (std::set<std::string>{"accept", "content-type", "x-app-version-code"}));
  EXPECT_EQ(request.header("X-App-Version-Code"), "N/A");

  ASSERT_TRUE(QVLToken::initWithContent("abc")->saveToken());
  ASSERT_TRUE(fetchAll(QVLShop::modelClass()));
  request = lastRequest();
  EXPECT_EQ(
      clientHeaderNames(request),
      (std::set<std::string>{"accept", "authorization", "content-type", "x-app-version-code"}));
}

TEST_F(QVLApiClientTest, SavedTokenAuthorizesFromTheNextRequestOn) {
  ASSERT_TRUE(redeem(1));
  EXPECT_EQ(lastRequest().headerCount("Authorization"), 0u);

  ASSERT_TRUE(QVLToken::initWithContent("abc")->saveToken());
  ASSERT_TRUE(redeem(2));
  EXPECT_EQ(lastRequest().header("Authorization"), "Bearer abc");

  ASSERT_TRUE(QVLToken::initWithContent("second.jwt.token")->saveToken());
  ASSERT_TRUE(redeem(3));
  EXPECT_EQ(lastRequest().header("Authorization"), "Bearer second.jwt.token");
  EXPECT_EQ(lastRequest().headerCount("Authorization"), 1u);

  // A token without content still authorizes, with the absent value's text.
  ASSERT_TRUE(QVLToken::initWithContent(std::nullopt)->saveToken());
  ASSERT_TRUE(redeem(4));
  EXPECT_EQ(lastRequest().header("Authorization"), "Bearer (null)");
}

// Runs only as the child process of ASavedTokenIsSentByTheNextProcess, which names the
// defaults file and the token in the environment (disabled, so a plain run never lists it).
TEST(QVLApiClientTokenHelper, DISABLED_SavesTheTokenNamedInItsEnvironment) {
  const char* path = std::getenv(kHelperDefaultsVariable);
  const char* content = std::getenv(kHelperTokenVariable);
  if (!path || !content) GTEST_SKIP() << "helper process step: nothing to do on its own";
  qvl::ScopedEnv env([path](qvl::Env& env) { env.userDefaultsPath = path; });
  EXPECT_TRUE(QVLToken::initWithContent(std::string(content))->saveToken());
}

TEST_F(QVLApiClientTest, ASavedTokenIsSentByTheNextProcess) {
  const std::string defaults = directory_.file("shared/host.defaults");

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind(kHelperDefaultsVariable, 0) != 0 && text.rfind(kHelperTokenVariable, 0) != 0) {
      environment.push_back(text);
    }
  }
  environment.push_back(std::string(kHelperDefaultsVariable) + "=" + defaults);
  environment.push_back(std::string(kHelperTokenVariable) + "=issued.by.another.process");
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + kHelperTestName;
  std::string alsoDisabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), alsoDisabled.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);

  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the helper process did not finish";
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // This process now reads the defaults file afresh, as the next launch of the host would.
  change([&](qvl::Env& env) { env.userDefaultsPath = defaults; });
  ASSERT_TRUE(redeem(1));
  EXPECT_EQ(lastRequest().header("Authorization"), "Bearer issued.by.another.process");
}

// ---- environment -----------------------------------------------------------------------------

TEST_F(QVLApiClientTest, EnvironmentSelectsTheServiceHost) {
  const int port = server_.port();
  const std::vector<std::pair<QVLApiEnvironment, std::string>> table = {
      {QVLApiEnvironmentDev, "dev"},
      {QVLApiEnvironmentApi, "api"},
      {QVLApiEnvironmentPlay, "play"}};
  for (const auto& [environment, subdomain] : table) {
    client().setEnvironment(environment);
    EXPECT_EQ(client().baseURL(), "https://" + hostWithPort(subdomain, port));
    EXPECT_EQ(client().baseURLV8(), "https://" + hostWithPort(subdomain, port) + "/v8");
    auto outcome = redeem(7);
    ASSERT_TRUE(outcome) << subdomain;
    EXPECT_FALSE(*outcome) << subdomain;
    EXPECT_EQ(lastRequest().header("Host"), hostWithPort(subdomain, port));
  }
  EXPECT_EQ(log_.count(kUnsetEnvironmentLine), 0u);
}

TEST_F(QVLApiClientTest, UnsetEnvironmentUsesDevAndWarnsOnEveryBaseUrl) {
  client().setEnvironment(QVLApiEnvironmentUnset);
  ASSERT_EQ(client().environment(), QVLApiEnvironmentUnset);
  log_.clear();

  EXPECT_EQ(client().baseURL(), "https://" + hostWithPort("dev", server_.port()));
  EXPECT_EQ(log_.count(kUnsetEnvironmentLine), 1u);
  EXPECT_EQ(client().baseURLV8(), "https://" + hostWithPort("dev", server_.port()) + "/v8");
  EXPECT_EQ(log_.count(kUnsetEnvironmentLine), 2u);

  auto outcome = redeem(1);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(lastRequest().header("Host"), hostWithPort("dev", server_.port()));
  EXPECT_GE(log_.count(kUnsetEnvironmentLine), 3u);
}

TEST_F(QVLApiClientTest, EnvironmentOutsideTheTableHasNoHostAndFailsAtTransport) {
  for (int value : {7, -1}) {
    client().setEnvironment(static_cast<QVLApiEnvironment>(value));
    log_.clear();
    EXPECT_EQ(client().baseURL(), "https://(null).localhost:" + std::to_string(server_.port()))
        << value;
    auto outcome = awaitList([](auto done) {
      client().getObjects(QVLShop::modelClass(), std::nullopt, std::nullopt, std::move(done));
    });
    ASSERT_TRUE(outcome) << value;
    EXPECT_FALSE(outcome->hasRecords) << value;
    ASSERT_TRUE(outcome->error) << value;
    EXPECT_EQ(outcome->error->domain, kQVLTransportErrorDomain) << value;
    EXPECT_EQ(log_.count(kUnsetEnvironmentLine), 0u) << value;
  }
  EXPECT_THAT(requestsUnder(server_), IsEmpty());
}

TEST_F(QVLApiClientTest, PinningIsSetUpOnlyWhenTheEnvironmentChanges) {
  const std::string port = std::to_string(server_.port());
  client().setEnvironment(QVLApiEnvironmentUnset);
  auto& validator = qvl::PinValidator::shared();
  validator.configure({});

  client().setEnvironment(QVLApiEnvironmentApi);  // 0 → 2
  auto configuration = validator.configuration();
  ASSERT_TRUE(configuration);
  ASSERT_EQ(configuration->pinnedDomains.size(), 1u);
  const auto& domain = configuration->pinnedDomains[0];
  EXPECT_EQ(domain.domain, "localhost");
  EXPECT_TRUE(domain.includeSubdomains);
  EXPECT_THAT(domain.reportUris, ElementsAre("https://api.localhost:" + port + "/ssl-reporting"));
  EXPECT_THAT(domain.publicKeyHashes, ElementsAre(TestCertificates::leaf().pin));

  // The same value again changes nothing, not even a configuration replaced meanwhile.
  validator.configure({});
  client().setEnvironment(QVLApiEnvironmentApi);
  configuration = validator.configuration();
  ASSERT_TRUE(configuration);
  EXPECT_THAT(configuration->pinnedDomains, IsEmpty());

  client().setEnvironment(QVLApiEnvironmentPlay);  // 2 → 3
  configuration = validator.configuration();
  ASSERT_TRUE(configuration);
  ASSERT_EQ(configuration->pinnedDomains.size(), 1u);
  EXPECT_THAT(configuration->pinnedDomains[0].reportUris,
              ElementsAre("https://play.localhost:" + port + "/ssl-reporting"));
}

// ---- request paths and queries ---------------------------------------------------------------

TEST_F(QVLApiClientTest, PathsAndQueriesReachTheServerLiterally) {
  server_.setHandler(answering(200, "[]"));
  using LimitFields = QVLApiClient::LimitFields;
  const auto& shops = QVLShop::modelClass();
  const auto& posts = QVLPost::modelClass();
  const auto& guests = QVLGuest::modelClass();

  ASSERT_TRUE(awaitList(
      [&](auto done) { client().getObjects(shops, std::nullopt, std::nullopt, std::move(done)); }));
  auto request = lastRequest();
  EXPECT_EQ(request.target, "/v8/shops");
  EXPECT_FALSE(request.hasQuery);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");

  ASSERT_TRUE(awaitList([&](auto done) {
    client().getObjectsRelatedTo(posts, guests, 12, "shop", LimitFields{{"posts", "title,message"}},
                                 std::move(done));
  }));
  EXPECT_EQ(lastRequest().target,
            "/v8/guests/12/relationships/posts?include=shop&fields[posts]=title,message");

  ASSERT_TRUE(awaitList([&](auto done) {
    client().getObjects(shops, std::nullopt, LimitFields{{"shops", "name"}}, std::move(done));
  }));
  EXPECT_EQ(lastRequest().target, "/v8/shops?fields[shops]=name");

  // Field limits keep their order; includes travel as given.
  ASSERT_TRUE(awaitList([&](auto done) {
    client().getObjects(posts, "postperiods,postfields",
                        LimitFields{{"posts", "name,content"}, {"postperiods", "start"}},
                        std::move(done));
  }));
  EXPECT_EQ(lastRequest().target,
            "/v8/posts?include=postperiods,postfields&fields[posts]=name,content"
            "&fields[postperiods]=start");

  // An id of 0 is still an id.
  ASSERT_TRUE(awaitObject([&](auto done) {
    client().getObject(shops, 0, std::nullopt, std::nullopt, std::move(done));
  }));
  EXPECT_EQ(lastRequest().target, "/v8/shops/0");

  ASSERT_TRUE(awaitObject([&](auto done) {
    client().getObjectRelatedTo(shops, guests, 12, std::nullopt, std::nullopt, std::move(done));
  }));
  EXPECT_EQ(lastRequest().target, "/v8/guests/12/relationships/shop");

  // A relationship without an id has no id segment.
  auto relationship = qvl::test::runDataTask(
      client().urlSession(),
      client().apiGetRequest("shops", std::nullopt, "beacons", std::nullopt, std::nullopt), kWait);
  ASSERT_TRUE(relationship.completed);
  EXPECT_FALSE(relationship.error);
  EXPECT_EQ(lastRequest().target, "/v8/shops/relationships/beacons");

  for (const auto& sent : server_.requests()) EXPECT_EQ(sent.method, "GET") << sent.target;
}

// ---- answer status ---------------------------------------------------------------------------

TEST_F(QVLApiClientTest, OnlyStatus200To299Succeeds) {
  auto response = [](long status) {
    qvl::HttpResponse r;
    r.statusCode = status;
    return r;
  };
  EXPECT_FALSE(QVLApiClient::successfulResponse(response(199)));
  EXPECT_TRUE(QVLApiClient::successfulResponse(response(200)));
  EXPECT_TRUE(QVLApiClient::successfulResponse(response(299)));
  EXPECT_FALSE(QVLApiClient::successfulResponse(response(300)));

  // On the wire (a 1xx status cannot be a final answer over HTTP/1.1).
  auto status = std::make_shared<std::atomic<int>>(200);
  server_.setHandler([status](const RecordedRequest&, httplib::Response& response) {
    answer(response, status->load(), "{}");
  });
  for (int code : {200, 204, 299}) {
    status->store(code);
    auto outcome = redeem(code);
    ASSERT_TRUE(outcome) << code;
    EXPECT_FALSE(*outcome) << code;
  }
  for (int code : {300, 302, 304}) {
    status->store(code);
    auto outcome = redeem(code);
    ASSERT_TRUE(outcome) << code;
    ASSERT_TRUE(*outcome) << code;
    EXPECT_EQ((*outcome)->domain, kQVLApiClientErrorDomain) << code;
    EXPECT_EQ((*outcome)->code, code);
  }
}

TEST_F(QVLApiClientTest, FailureAnswersBecomeServiceErrorsWithTheParsedBody) {
  server_.setHandler([](const RecordedRequest&, httplib::Response& response) {
    answer(response, 500, "<html><body>Internal error</body></html>", "text/html");
  });
  auto outcome = redeem(1);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (QVLError{kQVLApiClientErrorDomain, 500, std::nullopt}));

  server_.setHandler(answering(503, ""));
  outcome = redeem(2);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (QVLError{kQVLApiClientErrorDomain, 503, std::nullopt}));

  const json invalid = {{"errors", {{"prize_id", {"is not redeemable"}}}}};
  server_.setHandler(answering(422, invalid.dump()));
  outcome = redeem(3);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (QVLError{kQVLApiClientErrorDomain, 422, invalid}));

  // Fetches give no record with the error.
  const json forbidden = {{"message", "forbidden"}};
  server_.setHandler(answering(403, forbidden.dump()));
  auto object = awaitObject([](auto done) {
    client().getObject(QVLShop::modelClass(), 3, std::nullopt, std::nullopt, std::move(done));
  });
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->hasRecord);
  ASSERT_TRUE(object->error);
  EXPECT_EQ(*object->error, (QVLError{kQVLApiClientErrorDomain, 403, forbidden}));
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), IsEmpty());
}

// ---- list fetch and the store ----------------------------------------------------------------

TEST_F(QVLApiClientTest, ListAnswerIsTheWholeClassAndKeepsInboxMarks) {
  store<QVLPost>({makePost(1, "old 1"), makePost(2, "old 2", /*read=*/true),
                  makePost(3, "old 3", false, /*saved=*/true), makePost(4, "old 4", true, true),
                  makePost(5, "old 5")});
  store<QVLShop>({makeShop(9, "other class")});
  server_.setHandler(answering(
      200, R"([{"id":1,"name":"new 1"},{"id":2,"name":"new 2"},{"id":3,"name":"new 3"}])"));

  auto outcome = fetchAll(QVLPost::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  ASSERT_TRUE(outcome->hasRecords);
  EXPECT_THAT(outcome->keys, UnorderedElementsAre(1, 2, 3));
  EXPECT_EQ(lastRequest().target, "/v8/posts");

  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(1, 2, 3));
  for (std::int64_t id : {1, 2, 3}) {
    auto post = stored<QVLPost>(id);
    ASSERT_NE(post, nullptr) << id;
    EXPECT_EQ(post->name(), "new " + std::to_string(id));
  }
  // The service never sends the inbox marks: the answer keeps the stored ones.
  EXPECT_FALSE(stored<QVLPost>(1)->read());
  EXPECT_FALSE(stored<QVLPost>(1)->saved());
  EXPECT_TRUE(stored<QVLPost>(2)->read());
  EXPECT_FALSE(stored<QVLPost>(2)->saved());
  EXPECT_FALSE(stored<QVLPost>(3)->read());
  EXPECT_TRUE(stored<QVLPost>(3)->saved());
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(9));
}

TEST_F(QVLApiClientTest, EmptyOrUnreadableListAnswerEmptiesTheClass) {
  store<QVLShop>({makeShop(1, "a"), makeShop(2, "b"), makeShop(3, "c")});
  store<QVLPost>({makePost(4, "other class")});
  server_.setHandler(answering(200, "[]"));
  auto outcome = fetchAll(QVLShop::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(outcome->hasRecords);
  EXPECT_THAT(outcome->keys, IsEmpty());
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), IsEmpty());
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(4));

  // A successful answer that is not a list at all counts as an empty one.
  for (const char* body : {"<html>maintenance</html>", ""}) {
    store<QVLShop>({makeShop(1, "a"), makeShop(2, "b")});
    server_.setHandler(answering(200, body));
    outcome = fetchAll(QVLShop::modelClass());
    ASSERT_TRUE(outcome) << body;
    EXPECT_FALSE(outcome->error) << body;
    EXPECT_THAT(storedKeys(QVLShop::modelClass()), IsEmpty()) << body;
  }
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(4));
}

TEST_F(QVLApiClientTest, FailedListFetchLeavesTheStoreAlone) {
  store<QVLShop>({makeShop(1, "a"), makeShop(2, "b")});
  const json notFound = {{"error", "not found"}};
  server_.setHandler(answering(404, notFound.dump()));
  auto outcome = fetchAll(QVLShop::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->hasRecords);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(*outcome->error, (QVLError{kQVLApiClientErrorDomain, 404, notFound}));
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(1, 2));
  EXPECT_EQ(stored<QVLShop>(1)->name(), "a");
}

TEST_F(QVLApiClientTest, RelatedFetchStoresButNeverRemoves) {
  store<QVLPost>({makePost(1, "one"), makePost(2, "two")});
  const auto fetchRelated = [] {
    return awaitList([](auto done) {
      client().getObjectsRelatedTo(QVLPost::modelClass(), QVLGuest::modelClass(), 12, std::nullopt,
                                   std::nullopt, std::move(done));
    });
  };
  server_.setHandler(answering(200, "[]"));
  auto outcome = fetchRelated();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_THAT(outcome->keys, IsEmpty());
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(1, 2));

  server_.setHandler(answering(200, R"([{"id":3,"name":"three"},{"id":1,"name":"one again"}])"));
  outcome = fetchRelated();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  // The completion gets the answered records only, not the whole class.
  EXPECT_THAT(outcome->keys, UnorderedElementsAre(1, 3));
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(1, 2, 3));
  EXPECT_EQ(stored<QVLPost>(1)->name(), "one again");
  EXPECT_EQ(lastRequest().target, "/v8/guests/12/relationships/posts");
}

TEST_F(QVLApiClientTest, RecordOfTheWrongKindIsLeftOutOfAListAnswer) {
  server_.setHandler(answering(
      200, R"([{"id":1,"name":"one"},{"id":"two","name":"two"},{"id":3,"name":"three"}])"));
  auto outcome = fetchAll(QVLPost::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_THAT(outcome->keys, UnorderedElementsAre(1, 3));
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(1, 3));
  size_t rejections = 0;
  for (const auto& line : log_.lines()) {
    if (line.rfind("QuorvelSDK: Rejected QVLPost record", 0) == 0) ++rejections;
  }
  EXPECT_EQ(rejections, 1u) << ::testing::PrintToString(log_.lines());
}

TEST_F(QVLApiClientTest, ListedRecordWithABadValueKeepsItsStoredCopy) {
  store<QVLPost>({makePost(1, "one"), makePost(2, "two"), makePost(4, "four")});
  // Post 2 is listed but rejected; post 4 is not listed at all.
  server_.setHandler(
      answering(200, R"([{"id":1,"name":"one again"},{"id":2,"collectible":"yes"}])"));
  auto outcome = fetchAll(QVLPost::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_THAT(outcome->keys, UnorderedElementsAre(1));
  EXPECT_THAT(storedKeys(QVLPost::modelClass()), ElementsAre(1, 2));
  auto kept = stored<QVLPost>(2);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->name(), "two");
}

TEST_F(QVLApiClientTest, SingleFetchStoresAndReturnsTheRecord) {
  store<QVLShop>({makeShop(8, "neighbour")});
  server_.setHandler(answering(200, R"({"id":7,"name":"Corner shop","phone":"555-0100"})"));
  auto outcome = awaitObject([](auto done) {
    client().getObject(QVLShop::modelClass(), 7, std::nullopt, std::nullopt, std::move(done));
  });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  ASSERT_TRUE(outcome->hasRecord);
  EXPECT_TRUE(outcome->managed);
  EXPECT_EQ(outcome->key, 7);
  EXPECT_EQ(outcome->dictionary.value("name", ""), "Corner shop");
  EXPECT_EQ(lastRequest().target, "/v8/shops/7");

  auto shop = stored<QVLShop>(7);
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->name(), "Corner shop");
  EXPECT_EQ(shop->phone(), "555-0100");
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(7, 8));
}

TEST_F(QVLApiClientTest, SavedListIsLiveInStoreOrderAndCallsBackAtOnce) {
  store<QVLPost>(
      {makePost(1, "one"), makePost(2, "two"), makePost(3, "three"), makePost(4, "four")});
  std::vector<std::int64_t> keys;
  std::thread::id thread;
  bool called = false;
  client().parseAndSaveJSONArrayData(
      R"([{"id":3,"name":"3"},{"id":1,"name":"1"},{"id":2,"name":"2"}])", QVLPost::modelClass(),
      [&](std::optional<qvl::AnyResults> records, std::optional<QVLError> error) {
        called = true;
        thread = std::this_thread::get_id();
        EXPECT_FALSE(error);
        ASSERT_TRUE(records);
        for (const auto& record : records->snapshot()) keys.push_back(*record->primaryKeyValue());
      });
  ASSERT_TRUE(called);
  EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_THAT(keys, ElementsAre(1, 2, 3));

  auto saved = client().saveObjects(
      QVLApiClient::parseJSONArrayData(R"([{"id":3},{"id":1}])", QVLPost::modelClass()),
      QVLPost::modelClass());
  EXPECT_EQ(saved.size(), 2u);
  auto realm = QVLRealm::realm();
  realm->write([&] { realm->remove(realm->object<QVLPost>(1)); });
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.at(0)->primaryKeyValue(), 3);
}

// ---- sending records -------------------------------------------------------------------------

TEST_F(QVLApiClientTest, PostObjectSendsTheRecordsDictionary) {
  auto view = std::make_shared<QVLPostView>();
  view->setPostViewId(77);  // local only
  view->setGuestId(21);
  view->setPostId(5);
  view->setAudienceId(3);
  view->setTimeIn(at("2024-03-05T12:00:00+0000"));
  view->setTimeOut(at("2024-03-05T12:01:30+0000"));

  server_.setHandler([](const RecordedRequest&, httplib::Response& response) {
    answer(response, 201, "created, and not JSON at all", "text/plain");
  });
  auto outcome = awaitError([&](auto done) { client().postObject(view, std::move(done)); });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  const auto request = lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v8/postviews");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(request.body, nullptr, false),
            (json{{"guest_id", 21},
                  {"post_id", 5},
                  {"audience_id", 3},
                  {"time_in", "2024-03-05T12:00:00+0000"},
                  {"time_out", "2024-03-05T12:01:30+0000"}}));

  const json invalid = {{"errors", {{"post_id", {"unknown post"}}}}};
  server_.setHandler(answering(422, invalid.dump()));
  outcome = awaitError([&](auto done) { client().postObject(view, std::move(done)); });
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (QVLError{kQVLApiClientErrorDomain, 422, invalid}));
}

TEST_F(QVLApiClientTest, PostObjectsSendsOneArrayToTheFirstRecordsResource) {
  std::vector<std::shared_ptr<QVLApiModel>> views;
  for (std::int64_t postId : {5, 6}) {
    auto view = std::make_shared<QVLPostView>();
    view->setGuestId(21);
    view->setPostId(postId);
    views.push_back(view);
  }
  auto outcome = awaitError([&](auto done) { client().postObjects(views, std::move(done)); });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v8/postviews");
  EXPECT_EQ(json::parse(requests[0].body, nullptr, false),
            json::parse(R"([{"guest_id":21,"post_id":5},{"guest_id":21,"post_id":6}])"));
}

TEST_F(QVLApiClientTest, PostAndSaveObjectStoresTheAnswer) {
  auto shop = std::make_shared<QVLShop>();
  shop->setName("New shop");
  server_.setHandler(answering(201, R"({"id":44,"name":"New shop","phone":"123"})"));
  auto outcome = awaitObject([&](auto done) { client().postAndSaveObject(shop, std::move(done)); });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  ASSERT_TRUE(outcome->hasRecord);
  EXPECT_TRUE(outcome->managed);
  EXPECT_EQ(outcome->key, 44);

  const auto request = lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v8/shops");
  const json body = json::parse(request.body, nullptr, false);
  EXPECT_EQ(body.value("name", ""), "New shop");
  EXPECT_FALSE(body.contains("id"));

  auto saved = stored<QVLShop>(44);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->phone(), "123");

  const json invalid = {{"errors", {{"name", {"taken"}}}}};
  server_.setHandler(answering(422, invalid.dump()));
  outcome = awaitObject([&](auto done) { client().postAndSaveObject(shop, std::move(done)); });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->hasRecord);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(*outcome->error, (QVLError{kQVLApiClientErrorDomain, 422, invalid}));
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(44));
}

TEST_F(QVLApiClientTest, RedeemPrizeSendsOnlyThePrizeId) {
  server_.setHandler(answering(201, "{not json"));
  auto outcome = redeem(9);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  const auto request = lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v8/redemptions");
  EXPECT_EQ(json::parse(request.body, nullptr, false), (json{{"prize_id", 9}}));
  EXPECT_THAT(storedKeys(QVLRedemption::modelClass()), IsEmpty());
}

// ---- relation sync ---------------------------------------------------------------------------

class QVLApiClientSyncTest : public QVLApiClientTest {
 protected:
  void SetUp() override {
    QVLApiClientTest::SetUp();
    auto guest = std::make_shared<QVLGuest>();
    guest->setGuestId(21);
    guest->posts().append(makePost(5, "five", /*read=*/true, /*saved=*/false));
    guest->posts().append(makePost(6, "six", /*read=*/false, /*saved=*/true));
    guest->shops().append(makeShop(3, "three"));
    guest->shops().append(makeShop(4, "four"));
    auto empty = std::make_shared<QVLGuest>();
    empty->setGuestId(22);
    store<QVLGuest>({guest, empty});
  }

  std::optional<ErrorOutcome> sync(const std::shared_ptr<QVLGuest>& guest, bool shops,
                                   std::optional<std::string> relationship) {
    return awaitError([&](auto done) {
      client().syncRelations(shops ? guest->shops().any() : guest->posts().any(), guest,
                             relationship, std::move(done));
    });
  }
};

TEST_F(QVLApiClientSyncTest, PostsAreSentWithTheirInboxMarks) {
  auto guest = stored<QVLGuest>(21);
  ASSERT_NE(guest, nullptr);
  auto outcome = sync(guest, false, std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  const auto request = lastRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/v8/guests/21/relationships/posts");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(request.body, nullptr, false),
            json::parse(R"([{"type":"posts","id":5,"read":true,"saved":false},
                            {"type":"posts","id":6,"read":false,"saved":true}])"));
}

TEST_F(QVLApiClientSyncTest, ShopsGoUnderTheNamedRelationshipWithTypeAndIdOnly) {
  auto guest = stored<QVLGuest>(21);
  ASSERT_NE(guest, nullptr);
  auto outcome = sync(guest, true, "subscriptions");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  const auto request = lastRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/v8/guests/21/relationships/subscriptions");
  EXPECT_EQ(json::parse(request.body, nullptr, false),
            json::parse(R"([{"type":"shops","id":3},{"type":"shops","id":4}])"));
}

TEST_F(QVLApiClientSyncTest, AnEmptyListClearsTheRelationAndAFailureIsReported) {
  auto guest = stored<QVLGuest>(22);
  ASSERT_NE(guest, nullptr);
  auto outcome = sync(guest, false, std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(lastRequest().target, "/v8/guests/22/relationships/posts");
  EXPECT_EQ(json::parse(lastRequest().body, nullptr, false), json::array());

  server_.setHandler(answering(409, R"({"error":"conflict"})"));
  outcome = sync(guest, true, "subscriptions");
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, (QVLError{kQVLApiClientErrorDomain, 409, json{{"error", "conflict"}}}));
}

TEST_F(QVLApiClientSyncTest, MissingArgumentFailsAtOnceOnTheCallersThreadAndSendsNothing) {
  auto guest = stored<QVLGuest>(21);
  ASSERT_NE(guest, nullptr);
  const QVLError expected{kQVLApiClientErrorDomain, 0,
                          json{{"errorMessage", kMissingArgumentsMessage}}};

  auto noList = std::make_shared<Calls<ErrorOutcome>>();
  client().syncRelations(std::nullopt, guest, std::nullopt, recordError(noList));
  auto noOwner = std::make_shared<Calls<ErrorOutcome>>();
  client().syncRelations(guest->posts().any(), nullptr, "subscriptions", recordError(noOwner));
  for (const auto* calls : {noList.get(), noOwner.get()}) {
    // Already called back before returning, on this thread.
    ASSERT_EQ(calls->count(), 1u);
    const auto call = calls->calls()[0];
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    ASSERT_TRUE(call.value);
    EXPECT_EQ(*call.value, expected);
  }

  // A request sent after them is the only one the server sees.
  auto outcome = sync(guest, true, "subscriptions");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(noList->count(), 1u);
  EXPECT_EQ(noOwner->count(), 1u);
}

// ---- completions -----------------------------------------------------------------------------

TEST_F(QVLApiClientTest, EveryCompletionRunsOnceOffTheCallersThread) {
  server_.setHandler([](const RecordedRequest& request, httplib::Response& response) {
    if (request.path == "/v8/posts" || request.path == "/v8/shops/2" ||
        request.path == "/v8/postviews") {
      answer(response, 500, "failed");
    } else if (request.path == "/v8/shops" || request.path == "/v8/guests/1/relationships/shops") {
      answer(response, 200, R"([{"id":1}])");
    } else {
      answer(response, 200, R"({"id":1})");
    }
  });
  auto guest = std::make_shared<QVLGuest>();
  guest->setGuestId(1);
  store<QVLGuest>({guest});
  auto storedGuest = stored<QVLGuest>(1);
  ASSERT_NE(storedGuest, nullptr);
  auto view = std::make_shared<QVLPostView>();
  view->setPostId(1);

  const auto& shops = QVLShop::modelClass();
  std::vector<std::pair<std::string, std::shared_ptr<Calls<ListOutcome>>>> lists;
  std::vector<std::pair<std::string, std::shared_ptr<Calls<ObjectOutcome>>>> objects;
  std::vector<std::pair<std::string, std::shared_ptr<Calls<ErrorOutcome>>>> errors;
  auto list = [&](std::string name) {
    lists.emplace_back(std::move(name), std::make_shared<Calls<ListOutcome>>());
    return recordList(lists.back().second);
  };
  auto object = [&](std::string name) {
    objects.emplace_back(std::move(name), std::make_shared<Calls<ObjectOutcome>>());
    return recordObject(objects.back().second);
  };
  auto error = [&](std::string name) {
    errors.emplace_back(std::move(name), std::make_shared<Calls<ErrorOutcome>>());
    return recordError(errors.back().second);
  };

  client().getObjects(shops, std::nullopt, std::nullopt, list("list"));
  client().getObjects(QVLPost::modelClass(), std::nullopt, std::nullopt, list("list 500"));
  client().getObjectsRelatedTo(shops, QVLGuest::modelClass(), 1, std::nullopt, std::nullopt,
                               list("related list"));
  client().getObject(shops, 1, std::nullopt, std::nullopt, object("object"));
  client().getObject(shops, 2, std::nullopt, std::nullopt, object("object 500"));
  client().postAndSaveObject(makeShop(5, "five"), object("post and save"));
  client().redeemPrize(1, error("redeem"));
  client().postObject(view, error("post 500"));
  client().postObjects({view}, error("post list 500"));
  client().syncRelations(storedGuest->posts().any(), storedGuest, std::nullopt, error("sync"));

  const auto caller = std::this_thread::get_id();
  auto check = [&](const auto& named, auto succeeded) {
    for (const auto& [name, calls] : named) {
      ASSERT_TRUE(calls->waitFor(1)) << name;
    }
    // Give a wrongly repeated call time to show up.
    std::this_thread::sleep_for(300ms);
    for (const auto& [name, calls] : named) {
      const auto all = calls->calls();
      ASSERT_EQ(all.size(), 1u) << name;
      EXPECT_NE(all[0].thread, caller) << name;
      EXPECT_EQ(succeeded(all[0].value), name.find("500") == std::string::npos) << name;
    }
  };
  check(lists, [](const ListOutcome& o) { return !o.error && o.hasRecords; });
  check(objects, [](const ObjectOutcome& o) { return !o.error && o.hasRecord; });
  check(errors, [](const ErrorOutcome& o) { return !o; });
}

TEST_F(QVLApiClientTest, FiftyRequestsInFlightAtOnceAllComplete) {
  constexpr int kRequests = 50;
  // Every answer waits until all requests have arrived, which happens only when the client
  // really has them in flight together.
  auto sawAll = std::make_shared<std::atomic<int>>(0);
  server_.setHandler([this, sawAll](const RecordedRequest& request, httplib::Response& response) {
    if (server_.waitForRequests(kRequests, kWait)) sawAll->fetch_add(1);
    const std::string id = request.path.substr(request.path.rfind('/') + 1);
    answer(response, 200, R"({"id":)" + id + R"(,"name":"Shop )" + id + R"("})");
  });
  std::vector<std::shared_ptr<Calls<ObjectOutcome>>> calls;
  for (int id = 1; id <= kRequests; ++id) {
    calls.push_back(std::make_shared<Calls<ObjectOutcome>>());
    client().getObject(QVLShop::modelClass(), id, std::nullopt, std::nullopt,
                       recordObject(calls.back()));
  }
  for (int id = 1; id <= kRequests; ++id) {
    ASSERT_TRUE(calls[id - 1]->waitFor(1, 60s)) << id;
  }
  std::this_thread::sleep_for(200ms);  // time for a wrongly repeated call to show up
  std::vector<std::int64_t> expected;
  for (int id = 1; id <= kRequests; ++id) {
    const auto all = calls[id - 1]->calls();
    ASSERT_EQ(all.size(), 1u) << id;
    EXPECT_FALSE(all[0].value.error) << id;
    EXPECT_EQ(all[0].value.key, id);
    expected.push_back(id);
  }
  EXPECT_EQ(sawAll->load(), kRequests);
  EXPECT_EQ(storedKeys(QVLShop::modelClass()), expected);
}

TEST_F(QVLApiClientTest, UnansweredRequestEndsInATransportError) {
  store<QVLShop>({makeShop(1, "kept")});
  qvl::test::SilentServer silent;
  change([&](qvl::Env& env) {
    auto configuration = std::make_shared<qvl::HttpSessionConfiguration>();
    configuration->timeoutIntervalForRequest = 1s;
    env.httpSessionConfiguration = configuration;
    env.apiDomain = domainOf(silent.port());
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = fetchAll(QVLShop::modelClass());
  ASSERT_TRUE(outcome) << "no completion within " << kWait.count() << " s";
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
  EXPECT_FALSE(outcome->hasRecords);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, kQVLTransportErrorDomain);
  EXPECT_EQ(outcome->error->code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_GE(silent.acceptedCount(), 1u);
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(1));
}

// ---- pinning ---------------------------------------------------------------------------------

TEST_F(QVLApiClientTest, RequestsSucceedOnlyWhenTheServerKeyIsPinned) {
  ASSERT_TRUE(qvl::PinValidator::shared().isConfigured());
  auto outcome = redeem(1);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);

  // The same server, once its key is no longer among the pins.
  change([](qvl::Env& env) { env.publicKeyHashes = {TestCertificates::otherLeaf().pin}; });
  client().setupPinning();
  outcome = redeem(2);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->domain, kQVLTransportErrorDomain);
  // The refusal is reported to this same server (default trust), after the first request.
  ASSERT_TRUE(server_.waitForRequests(2, kWait));
  EXPECT_EQ(server_.requests()[1].target, "/ssl-reporting");
  const auto requests = requestsUnder(server_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0].body, nullptr, false), (json{{"prize_id", 1}}));
}

TEST_F(QVLApiClientTest, UnpinnedServerGetsNoRequestAndTheFailureIsReported) {
  TestHttpsServer impostor(TestCertificates::otherLeaf());
  impostor.setHandler(answering(200, R"([{"id":99,"name":"planted"}])"));
  store<QVLShop>({makeShop(1, "kept")});

  // Failure reports go to baseURL() + "/ssl-reporting" as it was when pinning was set up.
  // Set pinning up while the domain names server_ (trusted, pinned key), so that the report
  // reaches a server; then move the domain to the impostor, which presents a key of the
  // same CA that is not pinned.
  client().setEnvironment(QVLApiEnvironmentApi);
  client().setupPinning();
  change([&](qvl::Env& env) { env.apiDomain = domainOf(impostor.port()); });

  auto outcome = fetchAll(QVLShop::modelClass());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->hasRecords);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, kQVLTransportErrorDomain);
  EXPECT_THAT(impostor.requests(), IsEmpty());
  EXPECT_THAT(storedKeys(QVLShop::modelClass()), ElementsAre(1));

  ASSERT_TRUE(server_.waitForRequests(1, kWait)) << "no failure report arrived";
  const auto report = server_.requests()[0];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.target, "/ssl-reporting");
  EXPECT_EQ(report.header("Host"), hostWithPort("api", server_.port()));
  const json body = json::parse(report.body, nullptr, false);
  EXPECT_EQ(body.value("hostname", ""), "api.localhost");
  EXPECT_EQ(body.value("port", 0), impostor.port());
  EXPECT_EQ(body.value("noted-hostname", ""), "localhost");
  EXPECT_EQ(body.value("known-pins", json::array()),
            json::array({"pin-sha256=\"" + TestCertificates::leaf().pin + "\""}));
  EXPECT_THAT(requestsUnder(server_), IsEmpty());
}

}  // namespace
